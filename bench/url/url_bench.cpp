// Parsing the addresses a navigation or a page call meets, absolute and against a base.
#include <benchmark/benchmark.h>

#include <string_view>

#include "url/url.hpp"
#include "url/url_pattern.hpp"

namespace {

using velun::url::Url;

constexpr std::string_view kAbsolute[] = {
    "http://127.0.0.1:4321/d/abc?x=1#top",
    "app://localhost/index.html",
    "https://example.com/",
    "https://example.com/docs/getting-started?lang=en",
    "http://localhost:8080/api/v1/items/42",
    "https://user:secret@example.org:8443/private/area#section-2",
    "http://127.0.0.1:4321/",
    "app://localhost/assets/app.js",
    "https://sub.domain.example.co.uk/a/b/c/d/e.html?q=search+terms&page=2",
    "http://[::1]:4321/d/xyz",
    "file:///home/user/Documents/report.pdf",
    "https://b\xC3\xBC"
    "cher.example/katalog",
    "data:text/plain,hello%20world",
    "mailto:someone@example.com",
};

constexpr std::string_view kRelative[] = {
    "/d/other?y=2", "../up/one",        "?only=query",
    "#fragment",    "assets/style.css", "//cdn.example.com/lib.js",
};

void BM_ParseTypicalAddresses(benchmark::State& state) {
  auto base = *Url::parse("http://127.0.0.1:4321/d/abc/page.html?x=1");
  for (auto _ : state) {
    for (std::string_view input : kAbsolute) benchmark::DoNotOptimize(Url::parse(input));
    for (std::string_view input : kRelative) benchmark::DoNotOptimize(Url::parse(input, &base));
  }
  const auto per_iteration = static_cast<std::int64_t>(std::size(kAbsolute) + std::size(kRelative));
  state.SetItemsProcessed(state.iterations() * per_iteration);
  state.counters["ns_per_parse"] =
      benchmark::Counter(static_cast<double>(state.iterations() * per_iteration),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ParseTypicalAddresses);

void BM_ParseLocalPageAddress(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Url::parse("http://127.0.0.1:4321/d/abc?x=1#top"));
}
BENCHMARK(BM_ParseLocalPageAddress);

void BM_OriginCheck(benchmark::State& state) {
  auto a = *Url::parse("http://127.0.0.1:4321/d/abc?x=1#top");
  auto b = *Url::parse("http://127.0.0.1:4321/other");
  for (auto _ : state) benchmark::DoNotOptimize(velun::url::same_origin(a, b));
}
BENCHMARK(BM_OriginCheck);

void BM_PatternTest(benchmark::State& state) {
  auto pattern = *velun::url::UrlPattern::parse("http://127.0.0.1:*/*");
  auto url = *Url::parse("http://127.0.0.1:4321/d/abc?x=1#top");
  for (auto _ : state) benchmark::DoNotOptimize(pattern.test(url));
}
BENCHMARK(BM_PatternTest);

}  // namespace
