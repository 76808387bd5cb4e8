/* Time to first render of a GUI program on an X display.
 *
 *   bench-first-pixel [options] -- CMD [ARGS...]
 *
 * Starts CMD and watches the whole screen for a solid block of one colour, at
 * least WxH pixels, wherever it shows: the program's first render is the
 * moment such a block is first on screen. The probe keeps a copy of the
 * screen, is told by the X server (DAMAGE extension) which parts change, reads
 * only those back and looks for the block around them; so no coordinates are
 * fixed and a layout change cannot move the block out of its sight. It prints
 * the milliseconds from the exec to that moment and where the block is, then
 * waits --settle-ms, reads the memory of CMD and of every process descended
 * from it (/proc/PID/status: VmRSS, VmHWM), and ends the whole tree (SIGTERM,
 * then SIGKILL).
 *
 * Options (defaults in brackets):
 *   --size WxH         the smallest block that counts [64x24]
 *   --color RRGGBB     its colour [111827]
 *   --tolerance N      largest difference allowed per channel [3]
 *   --timeout-ms N     give up after this long without a match [30000]
 *   --settle-ms N      wait after the match before reading memory [1500]
 *
 * Output on success (exit 0), one "key value" per line:
 *   first_pixel_ms, exec_ms, block_at (X Y, top-left of the first match in
 *   root coordinates), ui_vmhwm_kb, ui_vmrss_kb, tree_vmrss_kb, tree_vmhwm_kb,
 *   tree_processes, followed by one "process PID NAME VmRSS VmHWM" per process.
 * Exit 3: no match before the timeout; 4: CMD ended before a match;
 * 5: such a block was already on screen before CMD started; 2: usage;
 * 1: other errors (no display, no DAMAGE extension).
 */
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#define MAX_PROCS 256

struct options {
  int width, height;
  unsigned color;
  int tolerance;
  int timeout_ms, settle_ms;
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
          "usage: %s [--size WxH] [--color RRGGBB] [--tolerance N] [--timeout-ms N] [--settle-ms N]\n"
          "          -- CMD [ARGS...]\n",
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
  *o = (struct options){64, 24, 0x111827, 3, 30000, 1500, NULL};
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
    if (strcmp(arg, "--tolerance") == 0) ok = parse_int(value, &o->tolerance);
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

struct rect {
  int x, y, width, height;
};

/* The probe's copy of the screen, one 0xRRGGBB word per pixel; `matches`
 * marks the pixels of the colour looked for; `rows` is the search's scratch row. */
struct screen {
  Display* display;
  Window root;
  int width, height;
  unsigned long rmask, gmask, bmask;
  int rshift, gshift, bshift;
  uint32_t* pixels;
  uint8_t* matches;
  int* rows;
};

static int matches_colour(uint32_t rgb, const struct options* o) {
  const int dr = (int)((rgb >> 16) & 0xff) - (int)((o->color >> 16) & 0xff);
  const int dg = (int)((rgb >> 8) & 0xff) - (int)((o->color >> 8) & 0xff);
  const int db = (int)(rgb & 0xff) - (int)(o->color & 0xff);
  return abs(dr) <= o->tolerance && abs(dg) <= o->tolerance && abs(db) <= o->tolerance;
}

static struct rect clip(struct rect r, const struct screen* s) {
  int x0 = r.x < 0 ? 0 : r.x, y0 = r.y < 0 ? 0 : r.y;
  int x1 = r.x + r.width > s->width ? s->width : r.x + r.width;
  int y1 = r.y + r.height > s->height ? s->height : r.y + r.height;
  return (struct rect){x0, y0, x1 > x0 ? x1 - x0 : 0, y1 > y0 ? y1 - y0 : 0};
}

/* Reads a part of the screen into the copy; 0 when the server refused. */
static int read_back(struct screen* s, struct rect r, const struct options* o) {
  r = clip(r, s);
  if (!r.width || !r.height) return 1;
  XImage* image = XGetImage(s->display, s->root, r.x, r.y, (unsigned)r.width, (unsigned)r.height, AllPlanes,
                            ZPixmap);
  if (!image) return 0;
  /* 32-bit pixels in this machine's byte order are read in place; anything else pixel by pixel. */
  const uint32_t probe = 1;
  const int host_lsb = *(const uint8_t*)&probe == 1;
  const int direct = image->bits_per_pixel == 32 && (image->byte_order == LSBFirst) == host_lsb;
  for (int y = 0; y < r.height; ++y) {
    uint32_t* out = s->pixels + (size_t)(r.y + y) * s->width + r.x;
    uint8_t* hit = s->matches + (size_t)(r.y + y) * s->width + r.x;
    const uint32_t* row = (const uint32_t*)(image->data + (size_t)y * image->bytes_per_line);
    for (int x = 0; x < r.width; ++x) {
      const unsigned long pixel = direct ? row[x] : XGetPixel(image, x, y);
      const uint32_t rgb = (uint32_t)(((pixel & s->rmask) >> s->rshift) << 16 |
                                      ((pixel & s->gmask) >> s->gshift) << 8 | ((pixel & s->bmask) >> s->bshift));
      out[x] = rgb;
      hit[x] = (uint8_t)matches_colour(rgb, o);
    }
  }
  XDestroyImage(image);
  return 1;
}

/* Looks for a solid block of the colour that overlaps `r` (so the search
 * reaches a block's size beyond it): for each column, how many rows in a row
 * hold a run of at least the block's width ending there. */
static int find_block(struct screen* s, struct rect r, const struct options* o, int* found_x, int* found_y) {
  r = clip((struct rect){r.x - o->width + 1, r.y - o->height + 1, r.width + 2 * (o->width - 1),
                         r.height + 2 * (o->height - 1)},
           s);
  if (r.width < o->width || r.height < o->height) return 0;
  memset(s->rows, 0, sizeof(int) * (size_t)s->width);
  for (int y = r.y; y < r.y + r.height; ++y) {
    const uint8_t* hit = s->matches + (size_t)y * s->width;
    int run = 0;
    for (int x = r.x; x < r.x + r.width; ++x) {
      run = hit[x] ? run + 1 : 0;
      s->rows[x] = run >= o->width ? s->rows[x] + 1 : 0;
      if (s->rows[x] >= o->height) {
        *found_x = x - o->width + 1;
        *found_y = y - o->height + 1;
        return 1;
      }
    }
  }
  return 0;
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

  struct screen s = {0};
  s.display = XOpenDisplay(NULL);
  if (!s.display) {
    fprintf(stderr, "first_pixel: cannot open display %s\n", getenv("DISPLAY") ? getenv("DISPLAY") : "(unset)");
    return 1;
  }
  int damage_event, damage_error, fixes_event, fixes_error;
  if (!XDamageQueryExtension(s.display, &damage_event, &damage_error) ||
      !XFixesQueryExtension(s.display, &fixes_event, &fixes_error)) {
    fprintf(stderr, "first_pixel: the X server has no DAMAGE or XFIXES extension\n");
    return 1;
  }
  int major = 1, minor = 1;
  XDamageQueryVersion(s.display, &major, &minor);
  major = 2, minor = 0;
  XFixesQueryVersion(s.display, &major, &minor);
  s.root = DefaultRootWindow(s.display);
  s.width = DisplayWidth(s.display, DefaultScreen(s.display));
  s.height = DisplayHeight(s.display, DefaultScreen(s.display));
  Visual* visual = DefaultVisual(s.display, DefaultScreen(s.display));
  s.rmask = visual->red_mask;
  s.gmask = visual->green_mask;
  s.bmask = visual->blue_mask;
  s.rshift = shift_of(s.rmask);
  s.gshift = shift_of(s.gmask);
  s.bshift = shift_of(s.bmask);
  const size_t area = (size_t)s.width * (size_t)s.height;
  s.pixels = malloc(area * sizeof *s.pixels);
  s.matches = malloc(area);
  s.rows = malloc(sizeof(int) * (size_t)s.width);
  if (!s.pixels || !s.matches || !s.rows) {
    fprintf(stderr, "first_pixel: out of memory\n");
    return 1;
  }
  if (o.width > s.width || o.height > s.height) {
    fprintf(stderr, "first_pixel: a %dx%d block cannot show on the %dx%d screen\n", o.width, o.height, s.width,
            s.height);
    return 1;
  }

  /* Changes are tracked from before the first read of the whole screen, so
   * nothing drawn after that read goes unseen. */
  Damage damage = XDamageCreate(s.display, s.root, XDamageReportNonEmpty);
  XserverRegion changed = XFixesCreateRegion(s.display, NULL, 0);
  const struct rect whole = {0, 0, s.width, s.height};
  int found_x = -1, found_y = -1;
  if (!read_back(&s, whole, &o)) {
    fprintf(stderr, "first_pixel: cannot read the screen\n");
    return 1;
  }
  /* A match before the start would time nothing but a leftover window. */
  if (find_block(&s, whole, &o, &found_x, &found_y)) {
    fprintf(stderr, "first_pixel: a %dx%d block of #%06x already shows at (%d,%d) before the command starts\n",
            o.width, o.height, o.color, found_x, found_y);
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
  const int fd = ConnectionNumber(s.display);
  for (;;) {
    int damaged = 0;
    while (XPending(s.display)) {
      XEvent event;
      XNextEvent(s.display, &event);
      if (event.type == damage_event + XDamageNotify) damaged = 1;
    }
    if (damaged) {
      /* Take what changed (the server starts collecting anew) and look there. */
      XDamageSubtract(s.display, damage, None, changed);
      int count = 0;
      XRectangle bounds;
      XRectangle* parts = XFixesFetchRegionAndBounds(s.display, changed, &count, &bounds);
      /* Many small parts (text) are read as one box: fewer round trips. */
      const int one_box = count > 8;
      for (int i = 0; i < (one_box ? 1 : count) && matched < 0; ++i) {
        const XRectangle part = one_box ? bounds : parts[i];
        const struct rect r = {part.x, part.y, part.width, part.height};
        if (!read_back(&s, r, &o)) continue;
        if (find_block(&s, r, &o, &found_x, &found_y)) matched = now_ms();
      }
      if (parts) XFree(parts);
      if (matched >= 0) break;
    }
    int status;
    if (waitpid(child, &status, WNOHANG) == child) {
      fprintf(stderr, "first_pixel: %s ended (%s %d) after %.0f ms before a %dx%d block of #%06x showed\n",
              o.command[0], WIFEXITED(status) ? "status" : "signal",
              WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status), now_ms() - start, o.width, o.height,
              o.color);
      end_tree(child);
      return 4;
    }
    const double left = o.timeout_ms - (now_ms() - start);
    if (left <= 0) {
      fprintf(stderr,
              "first_pixel: timed out after %d ms: no %dx%d block of #%06x showed anywhere on the screen; "
              "no render was detected, no time reported\n",
              o.timeout_ms, o.width, o.height, o.color);
      end_tree(child);
      return 3;
    }
    /* Wake for the server's next event, or to look at the child again. */
    struct pollfd watched = {fd, POLLIN, 0};
    poll(&watched, 1, left < 20 ? (int)left + 1 : 20);
  }

  printf("first_pixel_ms %.1f\n", matched - start);
  printf("exec_ms %.1f\n", exec_done - start);
  printf("block_at %d %d\n", found_x, found_y);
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
  XCloseDisplay(s.display);
  return 0;
}
