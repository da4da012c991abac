// Rendering settings for machines without a GPU render node (virtual machines, Xvfb): WebKit's
// DMA-BUF renderer shows blank windows there and GL costs time and memory for nothing.
#pragma once

namespace velun::fw::gtk {

// Call before GTK starts and before the first web view; a variable the user has set, even to
// an empty value, is left alone.
void apply_render_fallbacks();

}  // namespace velun::fw::gtk
