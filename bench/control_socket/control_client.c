/* Clients of a control socket: each sends a request line, reads the reply line, WARMUP + N times
 * in a row on a connection of its own, and the timings of the last N of every client are printed
 * as one JSON line (calls_per_s counts all clients' requests over the time from their common
 * start to the last one's end). CLIENTS defaults to 1. With --vary every other request starts with
 * a space: the same request in a line that differs from the one before. With --reply FILE it only
 * writes the first reply's bytes to FILE.
 *
 *   velun-bench-control-client SOCKET REQUEST N WARMUP [CLIENTS [--vary]]
 *   velun-bench-control-client SOCKET REQUEST --reply FILE
 */
#define _GNU_SOURCE
#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

static const size_t reply_capacity = 1 << 20;

static double now_us(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec * 1e6 + (double)t.tv_nsec / 1e3;
}

/* The reply up to and with its line feed, into reply; its size, or -1. */
static ssize_t round_trip(int fd, const char* request, size_t size, char* reply) {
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

static int connect_to(const char* path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_un address = {.sun_family = AF_UNIX};
  strncpy(address.sun_path, path, sizeof address.sun_path - 1);
  if (fd < 0 || connect(fd, (struct sockaddr*)&address, sizeof address) != 0) {
    perror(path);
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

struct client {
  const char* path;
  const char* request;
  size_t request_size;
  int vary; /* 1: every other request is sent with a leading space */
  long n, warmup;
  pthread_barrier_t* start;
  double* times; /* n of them */
  double ended;
  ssize_t bytes;
  int failed;
};

static void* run_client(void* arg) {
  struct client* c = arg;
  char* reply = malloc(reply_capacity);
  int fd = connect_to(c->path);
  c->failed = fd < 0;
  for (long i = 0; !c->failed && i < c->warmup; ++i) {
    const int spaced = c->vary && i % 2;
    c->failed = round_trip(fd, c->request + 1 - spaced, c->request_size - 1 + spaced, reply) < 0;
  }
  /* Every client waits here, failed or not, so that none waits for ever. */
  pthread_barrier_wait(c->start);
  for (long i = 0; !c->failed && i < c->n; ++i) {
    const int spaced = c->vary && i % 2;
    double t = now_us();
    c->bytes = round_trip(fd, c->request + 1 - spaced, c->request_size - 1 + spaced, reply);
    c->failed = c->bytes < 0;
    c->times[i] = now_us() - t;
  }
  c->ended = now_us();
  if (fd >= 0) close(fd);
  free(reply);
  return NULL;
}

int main(int argc, char** argv) {
  if (argc < 5 || argc > 7 || (argc == 7 && strcmp(argv[6], "--vary") != 0)) {
    fprintf(stderr,
            "usage: velun-bench-control-client SOCKET REQUEST (N WARMUP [CLIENTS [--vary]] | "
            "--reply FILE)\n");
    return 2;
  }
  /* The request line with a space before it; request + 1 is the line without. */
  size_t request_size = strlen(argv[2]) + 2;
  char* request = malloc(request_size + 1);
  snprintf(request, request_size + 1, " %s\n", argv[2]);

  if (strcmp(argv[3], "--reply") == 0) {
    char* reply = malloc(reply_capacity);
    int fd = connect_to(argv[1]);
    if (fd < 0) return 1;
    ssize_t size = round_trip(fd, request + 1, request_size - 1, reply);
    FILE* out = fopen(argv[4], "wb");
    if (size < 0 || !out || fwrite(reply, 1, (size_t)size, out) != (size_t)size) return 1;
    fclose(out);
    return 0;
  }
  long n = atol(argv[3]), warmup = atol(argv[4]);
  long clients = argc >= 6 ? atol(argv[5]) : 1;
  int vary = argc == 7;
  if (n <= 0 || warmup < 0 || clients <= 0) return 2;
  double* times = malloc(sizeof(double) * (size_t)(n * clients));
  struct client* each = calloc((size_t)clients, sizeof *each);
  pthread_t* threads = calloc((size_t)clients, sizeof *threads);
  pthread_barrier_t start;
  /* The main thread takes the start time at the same barrier. */
  pthread_barrier_init(&start, NULL, (unsigned)clients + 1);
  for (long i = 0; i < clients; ++i) {
    each[i] = (struct client){
        argv[1], request, request_size, vary, n, warmup, &start, times + i * n, 0, 0, 0};
    if (pthread_create(&threads[i], NULL, run_client, &each[i]) != 0) return 1;
    pthread_setname_np(threads[i], "bench-client");
  }
  pthread_barrier_wait(&start);
  double began = now_us(), ended = began;
  int failed = 0;
  ssize_t bytes = 0;
  for (long i = 0; i < clients; ++i) {
    pthread_join(threads[i], NULL);
    failed |= each[i].failed;
    if (each[i].ended > ended) ended = each[i].ended;
    bytes = each[i].bytes;
  }
  if (failed) return 1;
  long total = n * clients;
  qsort(times, (size_t)total, sizeof(double), compare);
  printf(
      "{\"n\":%ld,\"clients\":%ld,\"bytes\":%zd,\"median_us\":%.2f,\"p90_us\":%.2f,"
      "\"calls_per_s\":%.1f}\n",
      n, clients, bytes, times[total / 2], times[total * 9 / 10],
      (double)total / ((ended - began) / 1e6));
  return 0;
}
