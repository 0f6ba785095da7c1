/* mivo-bench-floor [LISTING_FILE]: the floor of the benchmark. It does only
 * what no server can avoid: read request lines, find the method and the id by
 * a plain text search, and write one canned answer per request in one write.
 * A tool call still makes the exchange with the app (connect to
 * MIVO_MCP_SOCKET, write a canned request line, read the whole reply line)
 * and copies the reply's text token, as it stands on the wire, into the tool
 * result. tools/list answers with the bytes of LISTING_FILE, which hold a
 * listing result object. Nothing is parsed, checked or normalised. */
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

struct buffer {
  char* data;
  size_t size;
  size_t capacity;
};

static void reserve(struct buffer* b, size_t extra) {
  if (b->size + extra <= b->capacity) return;
  size_t capacity = b->capacity ? b->capacity : 65536;
  while (capacity < b->size + extra) capacity *= 2;
  b->data = realloc(b->data, capacity);
  if (b->data == NULL) abort();
  b->capacity = capacity;
}

static void append(struct buffer* b, const char* bytes, size_t n) {
  reserve(b, n);
  memcpy(b->data + b->size, bytes, n);
  b->size += n;
}

static void appendText(struct buffer* b, const char* text) { append(b, text, strlen(text)); }

static void writeAll(int fd, const char* bytes, size_t n) {
  while (n > 0) {
    ssize_t written = write(fd, bytes, n);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) exit(0);
    bytes += written;
    n -= (size_t)written;
  }
}

static const char* find(const char* start, const char* end, const char* needle) {
  size_t n = strlen(needle);
  for (const char* p = start; p + n <= end; ++p) {
    p = memchr(p, needle[0], (size_t)(end - p));
    if (p == NULL || p + n > end) return NULL;
    if (memcmp(p, needle, n) == 0) return p;
  }
  return NULL;
}

/* The end of the JSON string token that starts at the quotation mark `p`. */
static const char* stringEnd(const char* p, const char* end) {
  for (++p; p < end; ++p) {
    if (*p == '\\') {
      ++p;
    } else if (*p == '"') {
      return p + 1;
    }
  }
  return end;
}

static struct buffer listing;
static struct buffer answer;
static struct buffer reply;

/* Connects, writes a canned request, reads until the reply's line feed. */
static int exchange(void) {
  static const char request[] =
      "{\"client\":\"An AI app\",\"tool\":\"get_note\",\"arguments\":{}}\n";
  const char* path = getenv("MIVO_MCP_SOCKET");
  struct sockaddr_un address;
  memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (path == NULL || strlen(path) >= sizeof address.sun_path) return 0;
  memcpy(address.sun_path, path, strlen(path));
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  if (connect(fd, (struct sockaddr*)&address, sizeof address) != 0 ||
      send(fd, request, sizeof request - 1, MSG_NOSIGNAL) != (ssize_t)(sizeof request - 1)) {
    close(fd);
    return 0;
  }
  reply.size = 0;
  for (;;) {
    reserve(&reply, 65536);
    ssize_t n = read(fd, reply.data + reply.size, reply.capacity - reply.size);
    if (n <= 0) break;
    const char* lf = memchr(reply.data + reply.size, '\n', (size_t)n);
    reply.size += (size_t)n;
    if (lf != NULL) {
      reply.size = (size_t)(lf - reply.data);
      break;
    }
  }
  close(fd);
  return reply.size > 0;
}

static void toolResult(void) {
  static const char failed[] = "\"Mivo did not finish answering. Try again in a moment.\"";
  const char* text = failed;
  size_t textSize = sizeof failed - 1;
  const char* isError = "true";
  if (exchange()) {
    const char* end = reply.data + reply.size;
    const char* key = find(reply.data, end, "\"text\":\"");
    if (key != NULL) {
      text = key + 7;
      textSize = (size_t)(stringEnd(text, end) - text);
      isError = find(text + textSize, end, "\"isError\":false") ? "false" : "true";
    }
  }
  appendText(&answer, "\"result\":{\"content\":[{\"text\":");
  append(&answer, text, textSize);
  appendText(&answer, ",\"type\":\"text\"}],\"isError\":");
  appendText(&answer, isError);
  appendText(&answer, "}}\n");
}

static void handle(const char* line, const char* end) {
  const char* method = find(line, end, "\"method\":\"");
  if (method == NULL) return;
  method += 10;
  const char* methodEnd = memchr(method, '"', (size_t)(end - method));
  if (methodEnd == NULL) return;
  const char* id = find(line, end, "\"id\":");
  if (id == NULL) return;
  id += 5;
  const char* idEnd = id;
  if (id < end && *id == '"') {
    idEnd = stringEnd(id, end);
  } else {
    while (idEnd < end && *idEnd != ',' && *idEnd != '}') ++idEnd;
  }
#define IS(name) \
  ((size_t)(methodEnd - method) == sizeof name - 1 && memcmp(method, name, sizeof name - 1) == 0)
  answer.size = 0;
  appendText(&answer, "{\"id\":");
  append(&answer, id, (size_t)(idEnd - id));
  appendText(&answer, ",\"jsonrpc\":\"2.0\",");
  if (IS("ping")) {
    appendText(&answer, "\"result\":{}}\n");
  } else if (IS("initialize")) {
    appendText(
        &answer,
        "\"result\":{\"capabilities\":{\"tools\":{}},\"instructions\":\"A canned answer.\","
        "\"protocolVersion\":\"2025-06-18\",\"serverInfo\":{\"name\":\"mivo\",\"title\":\"Mivo\","
        "\"version\":\"0\"}}}\n");
  } else if (IS("tools/list")) {
    appendText(&answer, "\"result\":");
    append(&answer, listing.data, listing.size);
    appendText(&answer, "}\n");
  } else if (IS("tools/call")) {
    toolResult();
  } else {
    appendText(&answer, "\"error\":{\"code\":-32601,\"message\":\"Method not found\"}}\n");
  }
#undef IS
  writeAll(STDOUT_FILENO, answer.data, answer.size);
}

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  if (argc > 1) {
    FILE* file = fopen(argv[1], "rb");
    if (file == NULL) {
      perror(argv[1]);
      return 1;
    }
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, file)) > 0) append(&listing, chunk, n);
    fclose(file);
    while (listing.size > 0 && listing.data[listing.size - 1] == '\n') --listing.size;
  } else {
    appendText(&listing, "{\"tools\":[]}");
  }

  struct buffer input = {0};
  size_t start = 0;
  for (;;) {
    reserve(&input, 65536);
    ssize_t n = read(STDIN_FILENO, input.data + input.size, input.capacity - input.size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    input.size += (size_t)n;
    const char* lf;
    while ((lf = memchr(input.data + start, '\n', input.size - start)) != NULL) {
      handle(input.data + start, lf);
      start = (size_t)(lf - input.data) + 1;
    }
    memmove(input.data, input.data + start, input.size - start);
    input.size -= start;
    start = 0;
  }
  if (input.size > 0) handle(input.data, input.data + input.size);
  free(input.data);
  return 0;
}
