// A link on the fake service, with labels that record what its events show.
#pragma once

#include <gtest/gtest.h>

#include "fake_serial.h"
#include "sim_fixture.h"

namespace btthermo::testing {

struct TFakeLink {
  TFakeSerial serial;
  TPortLink link{serial};
  TCaptionRecorder value{"?"};
  TCaptionRecorder status;
  TLinkRecorder events{link, status, &value};
  DCB dcb{};

  ~TFakeLink() {
    serial.ReleaseOpens();
    serial.ReleaseCloses();
    WaitNoPortThreads();
  }

  // Picks the list's entry at `index` and lets its open finish and show.
  void Pick(int index) {
    StartPick(index);
    Settle();
  }
  // Picks the entry; a held or slow open goes on in the background.
  void StartPick(int index) { link.ComPortChange(PortIdentity({}, index), dcb); }
  // Waits for the open in progress and lets the link show it.
  void Settle() { EXPECT_TRUE(btthermo::testing::Settle(link, dcb)); }
  void Tick() { link.Timer1Timer(); }
  // Waits until the closes the link started are over.
  void WaitClosed() { EXPECT_TRUE(WaitNoPortThreads()); }
};

}  // namespace btthermo::testing
