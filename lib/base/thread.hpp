// Threads named for their job (visible in ps, gdb and crash reports).
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "base/error.hpp"

namespace velun {

// Names the calling thread; Linux keeps the first 15 bytes.
void name_this_thread(const std::string& name);

// Starts a detached thread with the given name and, when stack_size is not 0, that stack size.
// Fails with the system's error text when the thread cannot be created.
[[nodiscard]] Result<void> spawn_detached(std::string name, std::function<void()> body,
                                          std::size_t stack_size = 0);

// Runs body on a new named thread with the given stack size and waits for it.
[[nodiscard]] Result<void> run_on_thread(std::string name, std::size_t stack_size,
                                         std::function<void()> body);

}  // namespace velun
