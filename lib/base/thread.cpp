/*
 * Starts named POSIX threads. start_thread hands a heap Start holding the name and body to
 * thread_main, which names the new thread and runs the body. spawn_detached returns once the
 * detached thread exists; run_on_thread joins the thread, so it blocks until the body returns.
 */
#include "base/thread.hpp"

#include <pthread.h>

#include <cstring>
#include <memory>

#include "base/os_error.hpp"

namespace velun {

void name_this_thread(const std::string& name) {
  // Linux refuses names longer than 15 bytes, so the name is cut first: "worker-pool-reader"
  // becomes "worker-pool-rea".
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

namespace {

struct Start {
  std::string name;
  std::function<void()> body;
};

void* thread_main(void* arg) {
  std::unique_ptr<Start> start(static_cast<Start*>(arg));
  name_this_thread(start->name);
  start->body();
  return nullptr;
}

Result<pthread_t> start_thread(std::string name, std::function<void()> body, std::size_t stack_size,
                               bool detached) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (stack_size != 0) pthread_attr_setstacksize(&attr, stack_size);
  if (detached) pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  auto start = std::make_unique<Start>(Start{std::move(name), std::move(body)});
  pthread_t thread{};
  int rc = pthread_create(&thread, &attr, thread_main, start.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) return fail(os_error_text(rc));
  // From here the new thread owns the Start; when pthread_create fails, the unique_ptr frees it
  // instead.
  start.release();
  return thread;
}

}  // namespace

Result<void> spawn_detached(std::string name, std::function<void()> body, std::size_t stack_size) {
  auto thread = start_thread(std::move(name), std::move(body), stack_size, true);
  if (!thread) return fail(thread.error());
  return {};
}

Result<void> run_on_thread(std::string name, std::size_t stack_size, std::function<void()> body) {
  auto thread = start_thread(std::move(name), std::move(body), stack_size, false);
  if (!thread) return fail(thread.error());
  pthread_join(*thread, nullptr);
  return {};
}

}  // namespace velun
