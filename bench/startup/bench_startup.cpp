// Start-up to first paint, and resident memory after load: the application
// against the bare WebKitGTK window, side by side (never run as a test).
//   bench_startup <app> <bare-window> <dist-dir> [runs]
// Run it under Xvfb with a session bus, e.g.
//   xvfb-run -a dbus-run-session -- build/desktop/bench_startup build/desktop/kavlor-desktop
//       build/desktop/bench_bare_window build/dist 15
// "First paint" is the first moment the window titled "Kavlor" holds more
// than one colour: the same criterion for both programs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <csignal>
#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using clock_type = std::chrono::steady_clock;

// Depth-first search of the X window tree from w. It returns the first window whose name equals
// title exactly, or 0 if there is none. A window is checked before its children, and children are
// searched in the order XQueryTree returns them.
Window find_window(Display* d, Window w, const char* title) {
  char* name = nullptr;
  if (XFetchName(d, w, &name) && name) {
    const bool match = std::string(name) == title;
    XFree(name);
    if (match) return w;
  }
  Window root;
  Window parent;
  Window* children = nullptr;
  unsigned int n = 0;
  // A failed query gives 0 for this branch only; the caller's loop then goes on to the next
  // sibling.
  if (!XQueryTree(d, w, &root, &parent, &children, &n)) return 0;
  Window found = 0;
  // The !found test stops the loop at the first match, so the children after it are not queried.
  for (unsigned int i = 0; i < n && !found; ++i)
    found = find_window(d, children[i], title);
  if (children) XFree(children);
  return found;
}

// Reads the whole window into an image and samples every 7th pixel in each direction. It answers
// true once three distinct pixel values are seen. For an 800x600 window that is at most 115 x 86 =
// 9,890 samples. A window that is not viewable or cannot be read counts as not painted.
bool painted(Display* d, Window w) {
  XWindowAttributes a;
  // Checked before XGetImage, which fails with a BadMatch error on a window that is not viewable.
  if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) return false;
  XImage* img =
      XGetImage(d, w, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
  if (!img) return false;
  std::set<unsigned long> colours;
  // Both loops stop as soon as the third colour turns up, so a painted window usually costs only a
  // few samples.
  for (int y = 0; y < a.height && colours.size() < 3; y += 7)
    for (int x = 0; x < a.width && colours.size() < 3; x += 7)
      colours.insert(XGetPixel(img, x, y));
  XDestroyImage(img);
  return colours.size() >= 3; // background plus page content
}

// Returns the resident set size in KiB from the VmRSS line, or 0 if the process is gone or the
// line is absent. stol skips the spaces after "VmRSS:" and stops at " kB".
long rss_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

// RSS of the process and all its descendants (the web and network processes).
long tree_rss_kib(pid_t root) {
  std::vector<std::pair<pid_t, pid_t>> procs; // pid, ppid
  if (DIR* dir = opendir("/proc")) {
    while (auto* e = readdir(dir)) {
      const pid_t pid = std::atoi(e->d_name);
      if (pid <= 0) continue;
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string content((std::istreambuf_iterator<char>(stat)), {});
      // The command name in stat sits in parentheses and may itself contain spaces or ')'. So
      // parsing starts after the last ')', and close + 2 skips ") " to reach the state field and
      // then the ppid. A process that exited after readdir gives empty content and is skipped
      // here.
      const auto close = content.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(content.substr(close + 2));
      char state;
      pid_t ppid;
      rest >> state >> ppid;
      procs.emplace_back(pid, ppid);
    }
    closedir(dir);
  }
  std::set<pid_t> tree{root};
  // Passes repeat until none adds a pid, because procs may list a grandchild before its parent.
  // Example with root 10: the pairs (30,20),(20,10) add 20 in the first pass, 30 in the second,
  // and nothing in the third.
  for (bool grew = true; grew;) {
    grew = false;
    for (auto [pid, ppid] : procs)
      if (tree.contains(ppid) && tree.insert(pid).second) grew = true;
  }
  long total = 0;
  for (pid_t pid : tree)
    total += rss_kib(pid);
  return total;
}

// One run: milliseconds to first paint (-1 if it was not seen within 30 s) and the RSS of the
// process tree in KiB.
struct sample {
  double ms;
  long rss_kib;
};

// The clock starts before fork, so the time includes exec and program start-up. All runs of both
// programs share home through HOME and the XDG directories, and NO_AT_BRIDGE keeps GTK off the
// accessibility bus.
sample run_once(Display* d, const std::vector<std::string>& argv, const std::string& home) {
  const auto t0 = clock_type::now();
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    std::vector<char*> args;
    for (const auto& a : argv)
      args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // execv does not search PATH, so argv[0] must be a path. If exec fails, the child exits with
    // 127, the poll below runs its full 30 s, and ms stays -1.
    execv(args[0], args.data());
    _exit(127);
  }
  double ms = -1;
  while (clock_type::now() - t0 < std::chrono::seconds(30)) {
    if (Window w = find_window(d, DefaultRootWindow(d), "Kavlor"); w && painted(d, w)) {
      ms = std::chrono::duration<double, std::milli>(clock_type::now() - t0).count();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::this_thread::sleep_for(std::chrono::seconds(2)); // settle after load
  const long rss = tree_rss_kib(pid);
  // Only pid itself is signalled; its descendants are left to exit on their own.
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300)); // children notice and leave
  return {ms, rss};
}

// Takes v by value, so the caller's order is kept. For an even count it returns the upper middle
// element, e.g. {1,2,3,4} gives 3; an empty vector gives 0.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: bench_startup <app> <bare-window> <dist-dir> [runs]\n");
    return 2;
  }
  const int runs = argc > 4 ? std::atoi(argv[4]) : 11;
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "no X display\n");
    return 2;
  }
  char home_template[] = "/tmp/kavlor-bench-XXXXXX";
  const std::string home = mkdtemp(home_template);
  std::vector<double> app_ms;
  std::vector<double> bare_ms;
  std::vector<double> app_rss;
  std::vector<double> bare_rss;
  for (int i = 0; i < runs; ++i) { // alternate, so drift hits both alike
    // The application gets no arguments and the bare window gets the dist directory. Both are
    // timed against the same window title, and timeouts enter the medians as -1.
    auto a = run_once(d, {argv[1]}, home);
    auto b = run_once(d, {argv[2], argv[3]}, home);
    app_ms.push_back(a.ms);
    bare_ms.push_back(b.ms);
    app_rss.push_back(static_cast<double>(a.rss_kib));
    bare_rss.push_back(static_cast<double>(b.rss_kib));
    std::printf("run %2d: app %7.1f ms %7.1f MiB   bare %7.1f ms %7.1f MiB\n", i + 1, a.ms,
                static_cast<double>(a.rss_kib) / 1024.0, b.ms, static_cast<double>(b.rss_kib) / 1024.0);
  }
  // A ratio above 1 means the application is slower: 460 ms against 400 ms gives 1.150, right at
  // the printed goal.
  const double ratio = median(app_ms) / median(bare_ms);
  std::printf("\nfirst paint, median of %d: app %.1f ms, bare WebKitGTK %.1f ms, ratio %.3f (goal <= 1.15)\n", runs,
              median(app_ms), median(bare_ms), ratio);
  std::printf("resident memory of all processes after load, median: app %.1f MiB, bare %.1f MiB\n",
              median(app_rss) / 1024.0, median(bare_rss) / 1024.0);
  std::system(("rm -rf " + home).c_str());
  return 0;
}
