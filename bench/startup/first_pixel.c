/* Time to first render of a GUI program on an X display.
 *
 *   bench-first-pixel [options] -- CMD [ARGS...]
 *
 * Starts CMD, then polls a small block of the root window (XGetImage) every
 * --poll-ms until every pixel of the block has the expected colour, and prints
 * the milliseconds from the exec to that moment. It then waits --settle-ms,
 * reads the memory of CMD and of every process descended from it
 * (/proc/PID/status: VmRSS, VmHWM), and ends the whole tree (SIGTERM, then
 * SIGKILL).
 *
 * Options (defaults in brackets):
 *   --x N --y N        top-left of the probed block, root coordinates [400 340]
 *   --size WxH         size of the block [16x8]
 *   --color RRGGBB     expected colour [111827]
 *   --tolerance N      largest difference allowed per channel [3]
 *   --poll-ms N        polling interval [2]
 *   --timeout-ms N     give up after this long without a match [30000]
 *   --settle-ms N      wait after the match before reading memory [1500]
 *
 * Output on success (exit 0), one "key value" per line:
 *   first_pixel_ms, ui_vmhwm_kb, ui_vmrss_kb, tree_vmrss_kb, tree_vmhwm_kb,
 *   tree_processes, followed by one "process PID NAME VmRSS VmHWM" per process.
 * Exit 3: no match before the timeout; 4: CMD ended before a match;
 * 5: the block already matched before CMD started; 2: usage; 1: other errors.
 */
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#define MAX_PROCS 256

struct options {
  int x, y, width, height;
  unsigned color;
  int tolerance;
  int poll_ms, timeout_ms, settle_ms;
  char** command;
};

static volatile pid_t g_child = 0;

/* Interrupted: take the target's process group with us. */
static void on_signal(int sig) {
  if (g_child > 0) kill(-g_child, SIGKILL);
  signal(sig, SIG_DFL);
  raise(sig);
}

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

static void sleep_ms(int ms) {
  struct timespec ts = {ms / 1000, (long)(ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) == -1 && errno == EINTR) {
  }
}

static int usage(const char* self) {
  fprintf(stderr,
          "usage: %s [--x N] [--y N] [--size WxH] [--color RRGGBB] [--tolerance N]\n"
          "          [--poll-ms N] [--timeout-ms N] [--settle-ms N] -- CMD [ARGS...]\n",
          self);
  return 2;
}

static int parse_int(const char* text, int* out) {
  char* end = NULL;
  errno = 0;
  long value = strtol(text, &end, 10);
  if (errno || end == text || *end || value < 0 || value > 1000000) return 0;
  *out = (int)value;
  return 1;
}

static int parse_options(int argc, char** argv, struct options* o) {
  *o = (struct options){400, 340, 16, 8, 0x111827, 3, 2, 30000, 1500, NULL};
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (strcmp(arg, "--") == 0) {
      if (i + 1 >= argc) return 0;
      o->command = argv + i + 1;
      return 1;
    }
    if (i + 1 >= argc) return 0;
    const char* value = argv[++i];
    int ok = 1;
    if (strcmp(arg, "--x") == 0) ok = parse_int(value, &o->x);
    else if (strcmp(arg, "--y") == 0) ok = parse_int(value, &o->y);
    else if (strcmp(arg, "--tolerance") == 0) ok = parse_int(value, &o->tolerance);
    else if (strcmp(arg, "--poll-ms") == 0) ok = parse_int(value, &o->poll_ms);
    else if (strcmp(arg, "--timeout-ms") == 0) ok = parse_int(value, &o->timeout_ms);
    else if (strcmp(arg, "--settle-ms") == 0) ok = parse_int(value, &o->settle_ms);
    else if (strcmp(arg, "--size") == 0)
      ok = sscanf(value, "%dx%d", &o->width, &o->height) == 2 && o->width > 0 && o->height > 0;
    else if (strcmp(arg, "--color") == 0) {
      char* end = NULL;
      unsigned long c = strtoul(value[0] == '#' ? value + 1 : value, &end, 16);
      ok = end && *end == '\0' && strlen(value[0] == '#' ? value + 1 : value) == 6;
      o->color = (unsigned)c;
    } else ok = 0;
    if (!ok) {
      fprintf(stderr, "first_pixel: bad option %s %s\n", arg, value);
      return 0;
    }
  }
  return 0;
}

/* Channel shifts of the visual's masks, so any TrueColor layout reads right. */
static int shift_of(unsigned long mask) {
  int s = 0;
  while (mask && !(mask & 1)) {
    mask >>= 1;
    ++s;
  }
  return s;
}

struct probe {
  Display* display;
  Window root;
  unsigned long rmask, gmask, bmask;
  unsigned last; /* colour of the first pixel that did not match, for messages */
};

/* 1 when every pixel of the block is within tolerance of the colour. */
static int block_matches(struct probe* p, const struct options* o) {
  XImage* image = XGetImage(p->display, p->root, o->x, o->y, (unsigned)o->width, (unsigned)o->height, AllPlanes,
                            ZPixmap);
  if (!image) return 0;
  const int er = (o->color >> 16) & 0xff, eg = (o->color >> 8) & 0xff, eb = o->color & 0xff;
  int all = 1;
  for (int y = 0; y < o->height && all; ++y) {
    for (int x = 0; x < o->width && all; ++x) {
      unsigned long pixel = XGetPixel(image, x, y);
      int r = (int)((pixel & p->rmask) >> shift_of(p->rmask));
      int g = (int)((pixel & p->gmask) >> shift_of(p->gmask));
      int b = (int)((pixel & p->bmask) >> shift_of(p->bmask));
      if (abs(r - er) > o->tolerance || abs(g - eg) > o->tolerance || abs(b - eb) > o->tolerance) {
        p->last = (unsigned)(r << 16 | g << 8 | b);
        all = 0;
      }
    }
  }
  XDestroyImage(image);
  return all;
}

/* The process tree below (and including) root, from the parent pids in /proc. */
static int process_tree(pid_t root, pid_t* out, int max) {
  pid_t pids[4096], parents[4096];
  int count = 0;
  DIR* dir = opendir("/proc");
  if (!dir) return 0;
  struct dirent* entry;
  while ((entry = readdir(dir)) && count < 4096) {
    char* end;
    long pid = strtol(entry->d_name, &end, 10);
    if (*end || pid <= 0) continue;
    char path[64], buffer[512];
    snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    FILE* f = fopen(path, "r");
    if (!f) continue;
    size_t n = fread(buffer, 1, sizeof buffer - 1, f);
    fclose(f);
    buffer[n] = '\0';
    /* The name may hold spaces and parentheses: the state follows the last ')'. */
    char* close = strrchr(buffer, ')');
    int ppid;
    char state;
    if (!close || sscanf(close + 1, " %c %d", &state, &ppid) != 2) continue;
    pids[count] = (pid_t)pid;
    parents[count] = (pid_t)ppid;
    ++count;
  }
  closedir(dir);
  int found = 0;
  out[found++] = root;
  for (int head = 0; head < found; ++head) {
    for (int i = 0; i < count && found < max; ++i) {
      if (parents[i] == out[head]) out[found++] = pids[i];
    }
  }
  return found;
}

/* VmRSS and VmHWM in kB; 0 when the process is gone. */
static void memory_of(pid_t pid, long* rss, long* hwm, char* name, size_t name_size) {
  char path[64], line[256];
  *rss = *hwm = 0;
  snprintf(name, name_size, "?");
  snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
  FILE* f = fopen(path, "r");
  if (!f) return;
  while (fgets(line, sizeof line, f)) {
    if (strncmp(line, "Name:", 5) == 0) sscanf(line + 5, " %63s", name);
    else if (strncmp(line, "VmRSS:", 6) == 0) *rss = strtol(line + 6, NULL, 10);
    else if (strncmp(line, "VmHWM:", 6) == 0) *hwm = strtol(line + 6, NULL, 10);
  }
  fclose(f);
}

static void end_tree(pid_t child) {
  pid_t tree[MAX_PROCS];
  int n = process_tree(child, tree, MAX_PROCS);
  for (int i = 0; i < n; ++i) kill(tree[i], SIGTERM);
  kill(-child, SIGTERM); /* its process group, for anything re-parented away */
  for (int waited = 0; waited < 2000; waited += 20) {
    int alive = 0;
    if (waitpid(child, NULL, WNOHANG) == 0) alive = 1;
    for (int i = 1; i < n; ++i) alive |= kill(tree[i], 0) == 0;
    if (!alive) return;
    sleep_ms(20);
  }
  for (int i = 0; i < n; ++i) kill(tree[i], SIGKILL);
  kill(-child, SIGKILL);
  waitpid(child, NULL, 0);
}

int main(int argc, char** argv) {
  struct options o;
  if (!parse_options(argc, argv, &o)) return usage(argv[0]);

  struct probe p = {0};
  p.display = XOpenDisplay(NULL);
  if (!p.display) {
    fprintf(stderr, "first_pixel: cannot open display %s\n", getenv("DISPLAY") ? getenv("DISPLAY") : "(unset)");
    return 1;
  }
  p.root = DefaultRootWindow(p.display);
  Visual* visual = DefaultVisual(p.display, DefaultScreen(p.display));
  p.rmask = visual->red_mask;
  p.gmask = visual->green_mask;
  p.bmask = visual->blue_mask;
  if (o.x + o.width > DisplayWidth(p.display, 0) || o.y + o.height > DisplayHeight(p.display, 0)) {
    fprintf(stderr, "first_pixel: the block lies outside the %dx%d screen\n", DisplayWidth(p.display, 0),
            DisplayHeight(p.display, 0));
    return 1;
  }
  /* A match before the start would time nothing but a leftover window. */
  if (block_matches(&p, &o)) {
    fprintf(stderr, "first_pixel: the block at (%d,%d) already shows #%06x before the command starts\n", o.x, o.y,
            o.color);
    return 5;
  }

  signal(SIGPIPE, SIG_IGN); /* a closed stdout must not skip the clean-up */
  signal(SIGINT, on_signal);
  signal(SIGTERM, on_signal);
  signal(SIGHUP, on_signal);

  /* The child reports a failed exec through a close-on-exec pipe. */
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    perror("first_pixel: pipe");
    return 1;
  }
  const double start = now_ms();
  pid_t child = fork();
  if (child < 0) {
    perror("first_pixel: fork");
    return 1;
  }
  if (child == 0) {
    setpgid(0, 0);
    close(report[0]);
    execvp(o.command[0], o.command);
    int error = errno;
    if (write(report[1], &error, sizeof error) < 0) _exit(127);
    _exit(127);
  }
  g_child = child;
  setpgid(child, child); /* also here, so the group exists before any kill */
  close(report[1]);
  int exec_error = 0;
  ssize_t got;
  while ((got = read(report[0], &exec_error, sizeof exec_error)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  if (got > 0) {
    waitpid(child, NULL, 0);
    fprintf(stderr, "first_pixel: cannot run %s: %s\n", o.command[0], strerror(exec_error));
    return 1;
  }
  const double exec_done = now_ms();

  double matched = -1;
  for (;;) {
    if (block_matches(&p, &o)) {
      matched = now_ms();
      break;
    }
    int status;
    if (waitpid(child, &status, WNOHANG) == child) {
      fprintf(stderr, "first_pixel: %s ended (%s %d) after %.0f ms before the block at (%d,%d) showed #%06x\n",
              o.command[0], WIFEXITED(status) ? "status" : "signal",
              WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status), now_ms() - start, o.x, o.y, o.color);
      end_tree(child);
      return 4;
    }
    if (now_ms() - start > o.timeout_ms) {
      fprintf(stderr,
              "first_pixel: timed out after %d ms: the block at (%d,%d) never showed #%06x (last seen #%06x); "
              "no render was detected, no time reported\n",
              o.timeout_ms, o.x, o.y, o.color, p.last);
      end_tree(child);
      return 3;
    }
    sleep_ms(o.poll_ms);
  }

  printf("first_pixel_ms %.1f\n", matched - start);
  printf("exec_ms %.1f\n", exec_done - start);
  fflush(stdout);

  sleep_ms(o.settle_ms);
  pid_t tree[MAX_PROCS];
  int n = process_tree(child, tree, MAX_PROCS);
  long tree_rss = 0, tree_hwm = 0, ui_rss = 0, ui_hwm = 0;
  char lines[MAX_PROCS][128];
  for (int i = 0; i < n; ++i) {
    long rss, hwm;
    char name[64];
    memory_of(tree[i], &rss, &hwm, name, sizeof name);
    if (i == 0) {
      ui_rss = rss;
      ui_hwm = hwm;
    }
    tree_rss += rss;
    tree_hwm += hwm;
    snprintf(lines[i], sizeof lines[i], "process %d %s %ld %ld", (int)tree[i], name, rss, hwm);
  }
  int status;
  if (waitpid(child, &status, WNOHANG) == child) {
    fprintf(stderr, "first_pixel: %s ended during the settle time; its memory cannot be read\n", o.command[0]);
    end_tree(child);
    return 4;
  }
  printf("ui_vmhwm_kb %ld\nui_vmrss_kb %ld\ntree_vmrss_kb %ld\ntree_vmhwm_kb %ld\ntree_processes %d\n", ui_hwm, ui_rss,
         tree_rss, tree_hwm, n);
  for (int i = 0; i < n; ++i) printf("%s\n", lines[i]);
  fflush(stdout);
  end_tree(child);
  XCloseDisplay(p.display);
  return 0;
}
