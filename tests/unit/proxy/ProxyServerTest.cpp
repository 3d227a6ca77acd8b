/*
 * Plays the QEMU end of a Unix socket pair against the proxy server and checks both the replies
 * and the state left in the simulated machine. A script on a second thread frames requests through
 * Peer, while the server reads them on the test's own thread, applies them to the machine and
 * sends RET replies. Requests and replies share one stream, so a script has to read each reply
 * before it can interpret the next. When the script returns, its socket closes; the server's
 * result is then compared with the expected end of the session.
 */
#include "sim/proxy/ProxyServer.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <thread>
#include <vector>

#include "sim/machine/Machine.h"
#include "sim/machine/Pci.h"

namespace sim::proxy {
namespace {

// Both addresses fit in 32 bits, so the upper halves of the 64-bit BARs are written as zero. The
// 16 MiB register BAR ends at 0xC1000000, well below the aperture.
constexpr uint64_t kRegisterBar = 0xC0000000ull;
constexpr uint64_t kApertureBar = 0xD0000000ull;

// The QEMU end of the socket: writes requests as QEMU frames them and reads
// the RET replies.
class Peer {
 public:
  // Takes over the descriptor and closes it on destruction.
  explicit Peer(int fd) : fd_(fd) {}
  ~Peer() { Close(); }
  void Close() {
    if (fd_ >= 0) {
      close(fd_);
      // Marks the descriptor as closed, so that the destructor does not close it a second time
      // after an explicit Close.
      fd_ = -1;
    }
  }

  void SendRaw(const void* bytes, size_t length) {
    // MSG_NOSIGNAL turns a write to a closed socket into an error return; a SIGPIPE would kill the
    // whole test process. A short send counts as a failure too.
    ASSERT_EQ(send(fd_, bytes, length, MSG_NOSIGNAL), static_cast<ssize_t>(length));
  }
  void Send(int32_t command, const std::vector<uint8_t>& payload) {
    // The command sits at offset 0 and the payload size at offset 8, both in host byte order.
    // Bytes 4 to 7 stay zero.
    uint8_t header[kHeaderBytes] = {};
    uint64_t size = payload.size();
    std::memcpy(header, &command, 4);
    std::memcpy(header + 8, &size, 8);
    SendRaw(header, sizeof header);
    if (!payload.empty()) {
      SendRaw(payload.data(), payload.size());
    }
  }
  uint64_t ReadRet() {
    uint8_t reply[kHeaderBytes + 8];
    size_t done = 0;
    // A stream socket may deliver the reply in pieces, so reading goes on until header and value
    // are complete. A closed stream or an error records a failure and returns all ones.
    while (done < sizeof reply) {
      ssize_t got = recv(fd_, reply + done, sizeof reply - done, 0);
      if (got <= 0) {
        ADD_FAILURE() << "no reply";
        return ~0ull;
      }
      done += static_cast<size_t>(got);
    }
    int32_t command;
    uint64_t size, value;
    std::memcpy(&command, reply, 4);
    std::memcpy(&size, reply + 8, 8);
    std::memcpy(&value, reply + kHeaderBytes, 8);
    EXPECT_EQ(command, kRet);
    EXPECT_EQ(size, 8u);
    return value;
  }

  // Packs address, value and length at offsets 0, 4 and 8, which gives 12 bytes.
  static std::vector<uint8_t> Config(uint32_t address, uint32_t value, int32_t length) {
    std::vector<uint8_t> p(12);
    std::memcpy(p.data(), &address, 4);
    std::memcpy(p.data() + 4, &value, 4);
    std::memcpy(p.data() + 8, &length, 4);
    return p;
  }
  // Packs address, value and size at offsets 0, 8 and 16 and the memory flag at 20. The last three
  // of the 24 bytes are padding and stay zero.
  static std::vector<uint8_t> Bar(uint64_t address, uint64_t value, uint32_t size, bool memory = true) {
    std::vector<uint8_t> p(24);
    std::memcpy(p.data(), &address, 8);
    std::memcpy(p.data() + 8, &value, 8);
    std::memcpy(p.data() + 16, &size, 4);
    p[20] = memory ? 1 : 0;
    return p;
  }
  uint64_t ConfigRead(uint32_t address, int32_t length) {
    Send(kPciConfigRead, Config(address, 0, length));
    return ReadRet();
  }
  void ConfigWrite(uint32_t address, uint32_t value, int32_t length) {
    Send(kPciConfigWrite, Config(address, value, length));
    // Writes are answered as well. Leaving this reply unread would hand it to the next read as its
    // value.
    EXPECT_EQ(ReadRet(), 0u);
  }
  uint64_t BarRead(uint64_t address, uint32_t size) {
    Send(kBarRead, Bar(address, 0, size));
    return ReadRet();
  }
  void BarWrite(uint64_t address, uint64_t value, uint32_t size) {
    Send(kBarWrite, Bar(address, value, size));
    EXPECT_EQ(ReadRet(), 0u);
  }
  // What firmware does before it uses the device: BARs placed, memory decode on.
  void Enumerate() {
    ConfigWrite(pci::kBar0, static_cast<uint32_t>(kRegisterBar), 4);
    ConfigWrite(pci::kBar0 + 4, 0, 4);
    ConfigWrite(pci::kBar0 + 8, static_cast<uint32_t>(kApertureBar), 4);
    ConfigWrite(pci::kBar0 + 12, 0, 4);
    // Memory decode is switched on last, when both BARs already have their addresses.
    ConfigWrite(pci::kCommand, pci::kCommandMemorySpace | pci::kCommandBusMaster, 2);
  }

 private:
  int fd_;
};

struct Session {
  explicit Session(bool strict = false) : machine(Platform(strict)) {
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  }
  // Closes the server's end. The other end belongs to the Peer created in Run, so Run can be used
  // once per session.
  ~Session() { close(fds[0]); }
  static PlatformConfig Platform(bool strict) {
    PlatformConfig config;
    config.strict = strict;
    config.apertureSize = 64ull << 20;
    return config;
  }
  // Runs the server while `script` plays the peer on another thread; the peer
  // closes its end when the script returns.
  template <typename Script>
  SessionEnd Run(Script script) {
    std::thread peerThread([this, script] {
      Peer peer(fds[1]);
      script(peer);
    });
    ProxyServer server(machine, machine.Gfx(), fds[0]);
    SessionEnd end = server.Serve();
    // The join waits for the script to return. A script whose last request is refused must not
    // wait for a reply: fds[0] is still open here, so recv would block and the join would never
    // finish.
    peerThread.join();
    return end;
  }
  Machine machine;
  int fds[2] = {-1, -1};
};

TEST(ProxyServer, ServesConfigurationSpaceBarSizingRegistersAndFrameBuffer) {
  Session session;
  session.machine.Registers().Declare(RegisterDecl{.offset = 0x4F060, .name = "SCRATCH"});
  SessionEnd end = session.Run([](Peer& peer) {
    // Start-up as QEMU sends it: memory regions and interrupt fds first, no reply.
    peer.Send(kSyncSysmem, std::vector<uint8_t>(192));
    peer.Send(kSetIrqFd, {});
    EXPECT_EQ(peer.ConfigRead(pci::kVendorId, 2), TAVIX_GFX_VENDOR_ID);
    // BAR sizing: all ones, read back, restore.
    uint64_t original = peer.ConfigRead(pci::kBar0, 4);
    // The address bits that stay zero give the size: 0xFF000000 negated in 32 bits is 0x01000000,
    // or 16 MiB.
    peer.ConfigWrite(pci::kBar0, 0xFFFFFFFF, 4);
    EXPECT_EQ(peer.ConfigRead(pci::kBar0, 4), 0xFF000004u);  // 16 MiB, 64-bit memory
    peer.ConfigWrite(pci::kBar0, static_cast<uint32_t>(original), 4);
    peer.ConfigWrite(pci::kBar0 + 8, 0xFFFFFFFF, 4);
    EXPECT_EQ(peer.ConfigRead(pci::kBar0 + 8, 4), 0xFC00000Cu);  // 64 MiB, 64-bit, prefetchable
    peer.Send(kDeviceReset, {});
    EXPECT_EQ(peer.ReadRet(), 0u);
    peer.Enumerate();
    peer.BarWrite(kRegisterBar + 0x4F060, 0x00080008, 4);
    EXPECT_EQ(peer.BarRead(kRegisterBar + 0x4F060, 4), 0x00080008u);
    peer.BarWrite(kApertureBar + 0x1000, 0x11223344AABBCCDDull, 8);
    // The value is stored in little-endian order as DD CC BB AA 44 33 22 11, so two bytes at
    // offset 4 read as 0x3344.
    EXPECT_EQ(peer.BarRead(kApertureBar + 0x1004, 2), 0x3344u);
    EXPECT_EQ(peer.BarRead(kApertureBar + 0x1000, 1), 0xDDu);
  });
  EXPECT_TRUE(end.peerClosed) << end.reason;
  EXPECT_EQ(end.reason, "");
  EXPECT_EQ(session.machine.Registers().Peek(0x4F060), 0x00080008u);
  EXPECT_EQ(session.machine.FrameBuffer()[0x1004], 0x44u);
  EXPECT_EQ(session.machine.Gfx().BarAddress(0), kRegisterBar);
  // Only the register write and the aperture write count here; configuration writes do not.
  EXPECT_EQ(end.stats.barWrites, 2u);
  EXPECT_EQ(end.stats.resets, 1u);
}

// Every input a correct peer never sends ends the session with a message that
// says what it was; none crashes, hangs or is answered as if it were fine.
TEST(ProxyServer, MalformedInputEndsTheSessionWithAMessage) {
  struct Case {
    const char* what;
    bool strict;
    void (*script)(Peer&);
    const char* reason;
  };
  const Case cases[] = {
      {"unknown command", false, [](Peer& p) { p.Send(42, {}); }, "unknown command 42"},
      {"a reply sent to the device", false, [](Peer& p) { p.Send(kRet, std::vector<uint8_t>(8)); },
       "unknown command 1"},
      {"payload over the limit", false, [](Peer& p) { p.Send(kBarRead, std::vector<uint8_t>(193)); },
       "BAR_READ with a payload of 193 bytes"},
      {"payload too short for its command", false, [](Peer& p) { p.Send(kPciConfigRead, std::vector<uint8_t>(4)); },
       "PCI_CFGREAD with a payload of 4 bytes"},
      {"header cut off", false,
       [](Peer& p) {
         // Eight bytes are less than a header, and the close that follows the script cuts the
         // message there.
         uint8_t half[8] = {3};
         p.SendRaw(half, sizeof half);
       },
       "the stream ended inside a message header"},
      {"payload cut off", false,
       [](Peer& p) {
         // Byte 8 announces 12 payload bytes for command 3, but just 5 are sent.
         uint8_t header[kHeaderBytes] = {3, 0, 0, 0, 0, 0, 0, 0, 12};
         p.SendRaw(header, sizeof header);
         p.SendRaw(header, 5);
       },
       "the stream ended inside the payload of PCI_CFGREAD"},
      {"configuration access past 256 bytes", false, [](Peer& p) { p.Send(kPciConfigRead, Peer::Config(254, 0, 4)); },
       "outside the 256-byte configuration space"},
      {"configuration access of width 3", false, [](Peer& p) { p.Send(kPciConfigRead, Peer::Config(0, 0, 3)); },
       "outside the 256-byte configuration space"},
      {"memory access outside every BAR", false,
       [](Peer& p) {
         // The first address past the 16 MiB register BAR.
         p.Enumerate();
         p.Send(kBarRead, Peer::Bar(kRegisterBar + (16ull << 20), 0, 4));
       },
       "outside every memory BAR"},
      {"access straddling the end of a BAR", false,
       [](Peer& p) {
         p.Enumerate();
         // Starts 4 bytes before the end of the aperture and is 8 bytes long, so the first half
         // lies inside and the second half outside.
         p.Send(kBarRead, Peer::Bar(kApertureBar + (64ull << 20) - 4, 0, 8));
       },
       "outside every memory BAR"},
      {"access while memory decode is off", false, [](Peer& p) { p.Send(kBarRead, Peer::Bar(kRegisterBar, 0, 4)); },
       "outside every memory BAR"},
      {"I/O access", false,
       [](Peer& p) {
         p.Enumerate();
         p.Send(kBarWrite, Peer::Bar(0x1000, 0, 4, false));
       },
       "an I/O access"},
      {"bad width", false,
       [](Peer& p) {
         p.Enumerate();
         // The address is valid, which leaves the width as the sole reason for refusal.
         p.Send(kBarRead, Peer::Bar(kRegisterBar, 0, 3));
       },
       "the width is not 1, 2, 4 or 8"},
      {"register the hardware does not have (strict)", true,
       [](Peer& p) {
         p.Enumerate();
         p.Send(kBarRead, Peer::Bar(kRegisterBar + 0x123450, 0, 4));
       },
       "refused by the simulated hardware: read of undeclared register offset 0x123450"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Session session(c.strict);
    SessionEnd end = session.Run(c.script);
    // Even where the peer did close, in the two truncated cases, the end does not count as a
    // normal one, because it fell inside a message.
    EXPECT_FALSE(end.peerClosed);
    EXPECT_NE(end.reason.find(c.reason), std::string::npos) << end.reason;
  }
}

// A close between messages is a clean end, even before the first message has arrived.
TEST(ProxyServer, APeerThatClosesAtOnceIsANormalEnd) {
  Session session;
  SessionEnd end = session.Run([](Peer&) {});
  EXPECT_TRUE(end.peerClosed);
  EXPECT_EQ(end.stats.messages, 0u);
}

}  // namespace
}  // namespace sim::proxy
