// The serial service over transports: a fake transport chosen for one port
// name carries that port's opens, reads, drops and closes, and its failures
// reach the link with the transport's own code and text; every other name
// goes to the system's serial line.
#include <cerrno>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sensor_link/port_connection.h"
#include "sensor_link/transport.h"
#include "sim_fixture.h"

namespace btthermo::testing {
namespace {

using session::kStatusConnected;
using session::kStatusPortOpened;

constexpr DWORD kFakeCode = 4242;
const std::string kFakeText = "Датчик не отвечает";

// What the fake does and what was asked of it.
struct TFakeScript {
  std::mutex mutex;
  bool failOpen = false;
  bool failRead = false;
  bool failDrop = false;
  bool failClose = false;
  std::deque<std::vector<BYTE>> reads;  // one entry per Read
  std::vector<std::string> calls;       // "Open COM7", "Read", "Drop 15", ...

  void Log(const std::string& call) {
    std::lock_guard lock(mutex);
    calls.push_back(call);
  }
  std::vector<std::string> Calls() {
    std::lock_guard lock(mutex);
    return calls;
  }
};

class TFakeTransport final : public TTransport {
 public:
  explicit TFakeTransport(std::shared_ptr<TFakeScript> script) : script_(std::move(script)) {}

  bool Open(const TOpenRequest& request) override {
    script_->Log("Open " + request.name);
    return !script_->failOpen || Fail();
  }
  bool Read(void* buffer, DWORD size, DWORD* received) override {
    script_->Log("Read");
    *received = 0;
    if (script_->failRead) return Fail();
    if (script_->reads.empty()) return true;
    const std::vector<BYTE> bytes = script_->reads.front();
    script_->reads.pop_front();
    auto* out = static_cast<BYTE*>(buffer);
    for (DWORD i = 0; i < size && i < bytes.size(); ++i) out[i] = bytes[i];
    *received = static_cast<DWORD>(std::min<std::size_t>(size, bytes.size()));
    return true;
  }
  bool Drop(DWORD what) override {
    script_->Log("Drop " + std::to_string(what));
    return !script_->failDrop || Fail();
  }
  bool Close() override {
    script_->Log("Close");
    return !script_->failClose || Fail();
  }
  DWORD LastError() const override { return error_; }
  std::string ErrorText(DWORD code) const override {
    return code == kFakeCode ? kFakeText : std::string();
  }

 private:
  bool Fail() {
    error_ = kFakeCode;
    return false;
  }
  std::shared_ptr<TFakeScript> script_;
  DWORD error_ = 0;
};

// The fake for "COM7", the system's serial line for every other name.
std::unique_ptr<TSerialService> ServiceWithFakeOn(const std::shared_ptr<TFakeScript>& script) {
  return TransportSerialService([script](const std::string& name) -> std::unique_ptr<TTransport> {
    if (name != "COM7") return nullptr;
    return std::make_unique<TFakeTransport>(script);
  });
}

TEST(TransportService, TheTransportChosenForTheNameCarriesItsCalls) {
  auto script = std::make_shared<TFakeScript>();
  script->reads.push_back({0x17, 0x00});
  const auto serial = ServiceWithFakeOn(script);

  const HANDLE port = serial->CreateFileA("COM7", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(port, INVALID_HANDLE_VALUE);
  ASSERT_NE(port, nullptr);
  DCB dcb{};
  EXPECT_TRUE(serial->GetCommState(port, &dcb));  // no line: any settings do
  EXPECT_TRUE(serial->SetCommState(port, &dcb));
  BYTE buffer[2] = {0, 0};
  DWORD received = 0;
  ASSERT_TRUE(serial->ReadFile(port, buffer, 2, &received, nullptr));
  EXPECT_EQ(received, 2u);
  EXPECT_EQ(buffer[0], 0x17);
  EXPECT_TRUE(serial->PurgeComm(port, kPurgeAll));
  EXPECT_TRUE(serial->CloseHandle(port));
  EXPECT_EQ(script->Calls(), (std::vector<std::string>{"Open COM7", "Read", "Drop 15", "Close"}));

  // Closed: the handle is the fake's no more.
  EXPECT_FALSE(serial->CloseHandle(port));
  EXPECT_EQ(script->Calls().size(), 4u);
}

TEST(TransportService, OtherNamesGoToTheSystemsSerialLine) {
  auto script = std::make_shared<TFakeScript>();
  const auto serial = ServiceWithFakeOn(script);
  // COM0 names no device on any system.
  EXPECT_EQ(serial->CreateFileA("COM0", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(serial->GetLastError(), static_cast<DWORD>(ENOENT));
  EXPECT_EQ(serial->SystemErrorText(serial->GetLastError()),
            SystemSerialService().SystemErrorText(ENOENT));
  EXPECT_TRUE(script->Calls().empty());
}

TEST(TransportService, AFailureGivesTheTransportsCodeAndText) {
  auto script = std::make_shared<TFakeScript>();
  script->failOpen = true;
  const auto serial = ServiceWithFakeOn(script);
  EXPECT_EQ(serial->CreateFileA("COM7", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(serial->GetLastError(), kFakeCode);
  EXPECT_EQ(serial->SystemErrorText(kFakeCode), kFakeText);
}

// The link over the fake: what each failure shows, and what the link asked.
TEST(TransportLink, TheLinkReportsWhatTheTransportDoes) {
  struct TCase {
    const char* what;
    bool failOpen, failRead, failClose;
    std::vector<std::string> status;  // OnStatus, the pick to the close
    std::vector<std::string> values;  // OnValue
    std::vector<std::string> calls;   // asked of the transport
  };
  // The window's close after a failed open or a drop closes no port, and
  // the system says so, as it does on any serial line.
  const std::string noPort = SystemSerialService().SystemErrorText(EBADF);
  const TCase cases[] = {
      {"open fails", true, false, false, {kFakeText, noPort}, {}, {"Open COM7"}},
      {"reads, drops, closes",
       false,
       false,
       false,
       {kStatusPortOpened, kStatusConnected},
       {"23"},
       {"Open COM7", "Read", "Drop 15", "Close"}},
      {"the read fails",
       false,
       true,
       false,
       {kStatusPortOpened, kStatusConnected, kFakeText, noPort},
       {},
       {"Open COM7", "Read", "Close"}},
      {"the close fails",
       false,
       false,
       true,
       {kStatusPortOpened, kStatusConnected, kFakeText},
       {"23"},
       {"Open COM7", "Read", "Drop 15", "Close"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto script = std::make_shared<TFakeScript>();
    script->failOpen = c.failOpen;
    script->failRead = c.failRead;
    script->failClose = c.failClose;
    script->reads.push_back({23, 0});
    const auto serial = ServiceWithFakeOn(script);
    TPortLink link(*serial);
    link.SetOpenRunner([](std::function<void()> work) { work(); });
    TCaptionRecorder status, value;
    const TLinkRecorder events(link, status, &value);
    DCB dcb{};

    link.ComPortChange(PortIdentity("COM7", 6), dcb);
    EXPECT_EQ(link.PortReady, !c.failOpen);
    link.Timer1Timer();
    link.FormClose();

    EXPECT_EQ(status.history, c.status);
    EXPECT_EQ(value.history, c.values);
    // The transport's failures carry its own code as well as its text.
    for (const TLinkStatus& told : status.told) {
      if (told.errorText == kFakeText) {
        EXPECT_EQ(told.error, kFakeCode) << StageName(told.stage);
      }
      EXPECT_EQ(told.port, "COM7") << StageName(told.stage);
    }
    EXPECT_EQ(script->Calls(), c.calls);
  }
}

TEST(ComPortNumber, ReadsComNamesFromOneTo255) {
  const struct {
    const char* text;
    int number;
  } cases[] = {
      {"COM1", 1},
      {"COM12", 12},
      {"COM255", 255},
      {"com12", 12},
      {"Com7", 7},
      {" com12 ", 12},
      {"\tCOM40\n", 40},
      {"COM0", 0},
      {"COM256", 0},
      {"COM012", 0},
      {"COM1000", 0},
      {"COM", 0},
      {"", 0},
      {"   ", 0},
      {"COM 12", 0},
      {"COM12x", 0},
      {"COM-1", 0},
      {"COM+1", 0},
      {"xCOM1", 0},
      {"CON1", 0},
      {"Выберите порт", 0},
      {"COM99999999999", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ComPortNumber(c.text), c.number) << c.text;
}

TEST(PortIdentity, TheDeviceIsTheNamedPortElseTheListPositionsPort) {
  const struct {
    const char* text;
    int index;
    const char* device;
    bool listed;
    const char* shown;
  } cases[] = {
      {"COM1", 0, "COM1", true, "COM1"},
      {"COM3", 2, "COM3", true, "COM3"},
      {"COM10", 9, "COM10", true, "COM10"},
      {"COM12", 10, "COM12", true, "COM12"},  // an entry after COM10: its name counts
      {"COM40", 11, "COM40", true, "COM40"},
      {"com3", 2, "COM3", true, "COM3"},        // an entry typed in another case
      {"COM12", -1, "COM12", true, "COM12"},    // typed
      {" com12 ", -1, "COM12", true, "COM12"},  // typed, any case, blanks around
      {"COM255", -1, "COM255", true, "COM255"},
      {"COM256", -1, "COM0", false, "COM256"},  // no port: no list entry
      {"COM0", -1, "COM0", false, "COM0"},
      {"COM012", -1, "COM0", false, "COM012"},
      {" xyz ", -1, "COM0", false, " xyz "},
      {"", -1, "COM0", false, ""},
      {"", 4, "COM5", true, ""},  // an entry without a COM name
      {"Порт", 2, "COM3", true, "Порт"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " at " + std::to_string(c.index));
    const TPortIdentity port = PortIdentity(c.text, c.index);
    EXPECT_EQ(port.shown, c.shown);
    EXPECT_EQ(port.device, c.device);
    EXPECT_EQ(port.listed, c.listed);
  }
}

}  // namespace
}  // namespace btthermo::testing
