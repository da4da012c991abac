/* The floor of the control socket: a bare C server on a Unix socket that answers each request
 * line with bytes read once from files, nothing else: a line that holds "info" gets the info
 * reply, any other line the state reply. The control-socket benchmark runs it beside velun-app
 * with velun's own reply bytes.
 *
 *   velun-bench-bare-server SOCKET INFO_REPLY_FILE STATE_REPLY_FILE
 */
#include <errno.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

struct reply {
  char* bytes;
  size_t size;
};

static struct reply info_reply, state_reply;

static int read_file(const char* path, struct reply* out) {
  FILE* file = fopen(path, "rb");
  if (!file) return -1;
  fseek(file, 0, SEEK_END);
  long size = ftell(file);
  fseek(file, 0, SEEK_SET);
  out->bytes = malloc((size_t)size + 1);
  out->size = fread(out->bytes, 1, (size_t)size, file);
  fclose(file);
  return 0;
}

static int write_all(int fd, const char* bytes, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    bytes += n;
    size -= (size_t)n;
  }
  return 0;
}

static void* serve(void* arg) {
  int fd = (int)(intptr_t)arg;
  char buffer[8192];
  size_t held = 0;
  int info = 0;
  for (;;) {
    ssize_t n = read(fd, buffer + held, sizeof buffer - held);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    size_t end = held + (size_t)n, start = 0;
    for (size_t i = held; i < end; ++i) {
      if (buffer[i] == 'i' && i + 3 < end && memcmp(buffer + i, "info", 4) == 0) info = 1;
      if (buffer[i] != '\n') continue;
      const struct reply* r = info ? &info_reply : &state_reply;
      if (write_all(fd, r->bytes, r->size) != 0) goto done;
      info = 0;
      start = i + 1;
    }
    held = end - start;
    if (held == sizeof buffer) held = 0; /* a line longer than the buffer: only its end counts */
    memmove(buffer, buffer + start, held);
  }
done:
  close(fd);
  return NULL;
}

int main(int argc, char** argv) {
  if (argc != 4 || read_file(argv[2], &info_reply) != 0 || read_file(argv[3], &state_reply) != 0) {
    fprintf(stderr, "usage: velun-bench-bare-server SOCKET INFO_REPLY_FILE STATE_REPLY_FILE\n");
    return 2;
  }
  int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_un address = {.sun_family = AF_UNIX};
  strncpy(address.sun_path, argv[1], sizeof address.sun_path - 1);
  unlink(argv[1]);
  if (bind(listener, (struct sockaddr*)&address, sizeof address) != 0 ||
      listen(listener, SOMAXCONN) != 0) {
    perror(argv[1]);
    return 1;
  }
  for (;;) {
    int fd = accept4(listener, NULL, NULL, SOCK_CLOEXEC);
    if (fd < 0) continue;
    pthread_t thread;
    if (pthread_create(&thread, NULL, serve, (void*)(intptr_t)fd) != 0) {
      close(fd);
      continue;
    }
    pthread_detach(thread);
  }
}
