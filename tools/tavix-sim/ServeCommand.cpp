#include "ServeCommand.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>

#include "sim/machine/Machine.h"
#include "sim/proxy/ProxyServer.h"
#include "sim/scanout/Report.h"
#include "sim/tooling/SimPlatform.h"

namespace {

struct ServeOptions {
  std::string scenario;
  std::optional<int> fd;
  std::string socketPath;
  // --spawn N -- COMMAND...: start COMMAND with the peer's end of a socket pair
  // on descriptor N (how QEMU's proxy device is given its socket: fd=N).
  std::optional<int> spawnFd;
  std::vector<std::string> command;
  // Pictures of the pipes: DIR/pipe-<X>.png on SIGUSR1 and when the session ends.
  std::string screenshotDir;
};

volatile sig_atomic_t gScreenshotRequested = 0;

void RequestScreenshot(int) { gScreenshotRequested = 1; }

bool ParseFd(const std::string& text, int* fd) {
  char* end = nullptr;
  errno = 0;
  long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno != 0 || value < 0 || value > 1 << 20) {
    return false;
  }
  *fd = static_cast<int>(value);
  return true;
}

int Usage(const char* problem) {
  std::fprintf(
      stderr,
      "tavix-sim serve: %s\nusage: tavix-sim serve [SCENARIO] (--fd N | --socket PATH | --spawn N -- COMMAND...)"
      " [--screenshot DIR]\n",
      problem);
  return 2;
}

// Writes DIR/pipe-<X>.png for each pipe that scans out; says what it wrote.
void WritePictures(sim::Machine& machine, const std::string& dir) {
  try {
    std::vector<sim::scanout::PipeOutput> pipes = sim::scanout::ScanOut(machine);
    std::vector<std::filesystem::path> written = sim::scanout::WriteScreenshots(pipes, dir);
    if (written.empty()) {
      std::fprintf(stderr, "tavix-sim serve: no pipe scans out; no picture written\n");
    }
    for (const std::filesystem::path& file : written) {
      std::fprintf(stderr, "tavix-sim serve: wrote %s\n", file.c_str());
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "tavix-sim serve: cannot write the pictures: %s\n", error.what());
  }
}

std::optional<int> ParseArgs(const std::vector<std::string>& args, ServeOptions* options) {
  for (size_t i = 0; i < args.size(); i++) {
    const std::string& arg = args[i];
    if (arg == "--") {
      options->command.assign(args.begin() + static_cast<long>(i) + 1, args.end());
      break;
    }
    if (arg == "--fd" || arg == "--socket" || arg == "--spawn" || arg == "--screenshot") {
      if (i + 1 >= args.size()) {
        return Usage((arg + " needs a value").c_str());
      }
      const std::string& value = args[++i];
      if (arg == "--fd" || arg == "--spawn") {
        int fd = -1;
        if (!ParseFd(value, &fd)) {
          return Usage((arg + " takes a file descriptor number, not '" + value + "'").c_str());
        }
        (arg == "--fd" ? options->fd : options->spawnFd) = fd;
      } else if (arg == "--socket") {
        options->socketPath = value;
      } else {
        options->screenshotDir = value;
      }
    } else if (!arg.empty() && arg[0] == '-') {
      return Usage(("unknown option " + arg).c_str());
    } else if (options->scenario.empty()) {
      options->scenario = arg;
    } else {
      return Usage(("more than one scenario given: " + arg).c_str());
    }
  }
  int ways = (options->fd ? 1 : 0) + (options->socketPath.empty() ? 0 : 1) + (options->spawnFd ? 1 : 0);
  if (ways != 1) {
    return Usage("give exactly one of --fd N, --socket PATH and --spawn N -- COMMAND");
  }
  if (options->spawnFd.has_value() == options->command.empty()) {
    return Usage("--spawn N takes the command to start after --");
  }
  return std::nullopt;
}

// The descriptor QEMU's end is paired with must be a connected stream socket.
bool IsStreamSocket(int fd) {
  int type = 0;
  socklen_t length = sizeof type;
  return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_STREAM;
}

// Listens on a UNIX socket path and accepts one peer.
int AcceptOne(const std::string& path) {
  sockaddr_un address{};
  if (path.size() >= sizeof address.sun_path) {
    std::fprintf(stderr, "tavix-sim serve: socket path too long: %s\n", path.c_str());
    return -1;
  }
  int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 1) != 0) {
    std::fprintf(stderr, "tavix-sim serve: cannot listen on %s: %s\n", path.c_str(), std::strerror(errno));
    if (listener >= 0) {
      close(listener);
    }
    return -1;
  }
  std::fprintf(stderr, "tavix-sim serve: waiting for the peer on %s\n", path.c_str());
  int peer = -1;
  do {
    peer = accept(listener, nullptr, nullptr);
  } while (peer < 0 && errno == EINTR);
  close(listener);
  unlink(path.c_str());
  if (peer < 0) {
    std::fprintf(stderr, "tavix-sim serve: accept on %s failed: %s\n", path.c_str(), std::strerror(errno));
  }
  return peer;
}

// Starts the peer with its end of a fresh socket pair as descriptor `peerFd`;
// returns the server's end, or -1.
int SpawnPeer(const std::vector<std::string>& command, int peerFd, pid_t* child) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    std::fprintf(stderr, "tavix-sim serve: socketpair failed: %s\n", std::strerror(errno));
    return -1;
  }
  std::vector<char*> argv;
  for (const std::string& word : command) {
    argv.push_back(const_cast<char*>(word.c_str()));
  }
  argv.push_back(nullptr);
  *child = fork();
  if (*child == 0) {
    // dup2 clears close-on-exec on the copy; the originals close at exec. A
    // pair end that already has the number keeps its flag, so clear it.
    if (pair[1] == peerFd ? fcntl(peerFd, F_SETFD, 0) < 0 : dup2(pair[1], peerFd) < 0) {
      _exit(127);
    }
    execvp(argv[0], argv.data());
    std::fprintf(stderr, "tavix-sim serve: cannot start %s: %s\n", argv[0], std::strerror(errno));
    _exit(127);
  }
  close(pair[1]);
  if (*child < 0) {
    std::fprintf(stderr, "tavix-sim serve: fork failed: %s\n", std::strerror(errno));
    close(pair[0]);
    return -1;
  }
  return pair[0];
}

// Waits for the spawned peer; a session the device ended first leaves the
// peer without its device, so it is asked to stop rather than left retrying.
void StopPeer(pid_t child, bool terminate) {
  if (terminate) {
    kill(child, SIGTERM);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

int RunServeCommand(const std::vector<std::string>& args) {
  ServeOptions options;
  if (std::optional<int> usage = ParseArgs(args, &options)) {
    return *usage;
  }
  try {
    sim::SimPlatform platform({.scenarioFile = options.scenario, .traceAccesses = false});
    sim::Machine& machine = platform.machine();
    // The firmware's Stall is real time here, so the models' delays run on
    // the host clock.
    const auto start = std::chrono::steady_clock::now();
    // Only configuration and BAR accesses cross the wire: the peer's CPU
    // keeps its I/O ports (the legacy VGA ports among them).
    machine.Ports().SetPortsReachDevices(false);
    machine.AccessTrace().SetTimeSource([start] {
      return static_cast<uint64_t>(
          std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
    });

    int fd = options.fd.value_or(-1);
    pid_t child = -1;
    if (options.spawnFd) {
      fd = SpawnPeer(options.command, *options.spawnFd, &child);
      if (fd < 0) {
        return 1;
      }
    } else if (!options.socketPath.empty()) {
      fd = AcceptOne(options.socketPath);
      if (fd < 0) {
        return 1;
      }
    } else if (!IsStreamSocket(fd)) {
      std::fprintf(stderr, "tavix-sim serve: fd %d is not a connected stream socket\n", fd);
      return 1;
    }

    struct sigaction action {};
    action.sa_handler = RequestScreenshot;  // no SA_RESTART: the wait for a message returns
    sigaction(SIGUSR1, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);

    sim::PciFunction& gfx = machine.Gfx();
    std::fprintf(stderr, "tavix-sim serve: %s: graphics function %02X:%02X.%X (%04X:%04X) on fd %d\n",
                 platform.ScenarioName().c_str(), gfx.Bus(), gfx.Device(), gfx.Function(), gfx.Peek16(0), gfx.Peek16(2),
                 fd);
    sim::proxy::ProxyServer server(machine, gfx, fd);
    server.SetOnInterrupt([&] {
      if (gScreenshotRequested != 0) {
        gScreenshotRequested = 0;
        if (!options.screenshotDir.empty()) {
          WritePictures(machine, options.screenshotDir);
        }
      }
    });
    sim::proxy::SessionEnd end = server.Serve();
    close(fd);
    std::fprintf(
        stderr,
        "tavix-sim serve: %s after %llu messages (%llu configuration reads, %llu writes; %llu BAR reads, "
        "%llu writes)\n",
        end.peerClosed ? "the peer closed the connection" : ("stopped: " + end.reason).c_str(),
        static_cast<unsigned long long>(end.stats.messages), static_cast<unsigned long long>(end.stats.configReads),
        static_cast<unsigned long long>(end.stats.configWrites), static_cast<unsigned long long>(end.stats.barReads),
        static_cast<unsigned long long>(end.stats.barWrites));
    if (!options.screenshotDir.empty()) {
      WritePictures(machine, options.screenshotDir);
    }
    if (child > 0) {
      StopPeer(child, !end.peerClosed);
    }
    return end.peerClosed ? 0 : 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "tavix-sim serve: %s\n", error.what());
    return 1;
  }
}
