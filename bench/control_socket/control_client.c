/* One client of a control socket: sends a request line, reads the reply line, WARMUP + N times
 * in a row on one connection, and prints the timings of the last N as one JSON line. With
 * --reply FILE it only writes the first reply's bytes to FILE.
 *
 *   velun-bench-control-client SOCKET REQUEST N WARMUP
 *   velun-bench-control-client SOCKET REQUEST --reply FILE
 */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

static char* reply;
static size_t reply_capacity = 1 << 20;

static double now_us(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec * 1e6 + (double)t.tv_nsec / 1e3;
}

/* The reply up to and with its line feed; its size, or -1. */
static ssize_t round_trip(int fd, const char* request, size_t size) {
  size_t sent = 0;
  while (sent < size) {
    ssize_t n = write(fd, request + sent, size - sent);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    sent += (size_t)n;
  }
  size_t held = 0;
  for (;;) {
    if (held == reply_capacity) return -1;
    ssize_t n = read(fd, reply + held, reply_capacity - held);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    held += (size_t)n;
    if (reply[held - 1] == '\n') return (ssize_t)held;
  }
}

static int compare(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: velun-bench-control-client SOCKET REQUEST (N WARMUP | --reply FILE)\n");
    return 2;
  }
  reply = malloc(reply_capacity);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_un address = {.sun_family = AF_UNIX};
  strncpy(address.sun_path, argv[1], sizeof address.sun_path - 1);
  if (connect(fd, (struct sockaddr*)&address, sizeof address) != 0) {
    perror(argv[1]);
    return 1;
  }
  size_t request_size = strlen(argv[2]) + 1;
  char* request = malloc(request_size + 1);
  snprintf(request, request_size + 1, "%s\n", argv[2]);

  if (strcmp(argv[3], "--reply") == 0) {
    ssize_t size = round_trip(fd, request, request_size);
    FILE* out = fopen(argv[4], "wb");
    if (size < 0 || !out || fwrite(reply, 1, (size_t)size, out) != (size_t)size) return 1;
    fclose(out);
    return 0;
  }
  long n = atol(argv[3]), warmup = atol(argv[4]);
  double* times = malloc(sizeof(double) * (size_t)n);
  ssize_t bytes = 0;
  for (long i = 0; i < warmup; ++i) {
    if (round_trip(fd, request, request_size) < 0) return 1;
  }
  double start = now_us();
  for (long i = 0; i < n; ++i) {
    double t = now_us();
    bytes = round_trip(fd, request, request_size);
    if (bytes < 0) return 1;
    times[i] = now_us() - t;
  }
  double total = now_us() - start;
  qsort(times, (size_t)n, sizeof(double), compare);
  printf("{\"n\":%ld,\"bytes\":%zd,\"median_us\":%.2f,\"p90_us\":%.2f,\"calls_per_s\":%.1f}\n", n,
         bytes, times[n / 2], times[n * 9 / 10], (double)n / (total / 1e6));
  return 0;
}
