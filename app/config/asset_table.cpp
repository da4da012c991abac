/*
 * Builds the embedded page table: the start page at /index.html, kept as its Brotli-compressed
 * bytes.
 */
#include "config/app_context.hpp"
#include "config/embedded_blobs.hpp"

namespace velun {

fw::AssetTable embedded_asset_table() {
  fw::AssetTable table;
  table.brotli_pages.emplace_back(
      "/index.html", embedded::bytes_of(embedded::index_html, embedded::index_html_size));
  return table;
}

}  // namespace velun
