// The program's window class.  Its fields and handlers are toolkit-neutral;
// a toolkit's form builder creates the controls from the stored form
// description, fills the component fields and binds the handlers by name.
#pragma once

#include <memory>
#include <string>

#include "components.h"
#include "sensor_link/port_connection.h"
#include "program/program.h"
#include "session/sensor_session.h"

namespace btthermo {

class TForm1 : public TObject {
 public:
  // A window over a program of its own on `link` (tests), or over
  // `program`, which outlives it.
  explicit TForm1(TPortLink& link);
  explicit TForm1(program::TProgram& program);
  ~TForm1() override;
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

 private:
  TForm1(std::unique_ptr<program::TProgram> own, program::TProgram* program);
  std::unique_ptr<program::TProgram> ownProgram_;  // made for it, or none
  program::TProgram& program_;

 public:
  // What the window shows and changes beyond the design: the settings, the
  // sensor session, the dialogs, the log's command, the tray's view, the
  // remembered port's start-up.
  program::TProgram& Program() { return program_; }
  const program::TProgram& Program() const { return program_; }

  // Components, owned by the toolkit's window.
  TLabel* Label1 = nullptr;      // the value
  TComboBox* ComPort = nullptr;  // the port selector
  TLabel* Label2 = nullptr;      // the status line
  TTimer* Timer1 = nullptr;      // the polling timer
  TLabel* Label3 = nullptr;      // heading
  TLabel* Label4 = nullptr;      // unit, first line
  TLabel* Label5 = nullptr;      // unit, second line
  HANDLE InquiryHandle = nullptr;
  DCB& Dcb;  // the session's line settings

  // Event handlers.
  void ComPortChange(TObject* Sender);
  // ComPort's list is about to drop down: the entries after "COM10" become
  // the ports above COM10 this system has now (TProgram::PortsAboveListed),
  // the text and the pick kept.
  void ComPortDropDown(TObject* Sender);
  void Timer1Timer(TObject* Sender);
  void FormClose(TObject* Sender, TCloseAction& Action);
  // The sensor link's call-back on the window's thread (see
  // TLinkScheduler): the window calls it when the link asks.
  void LinkNotify();
  // Probes COM1 to COM32 and appends the ones that open to ComPort's list.
  // No event is bound to it.
  void InquiryPort();

  // Handlers by the names a form description uses; nullptr when unknown.
  using TNotifyEvent = void (TForm1::*)(TObject* Sender);
  using TCloseEvent = void (TForm1::*)(TObject* Sender, TCloseAction& Action);
  static TNotifyEvent FindNotifyEvent(const std::string& name);
  static TCloseEvent FindCloseEvent(const std::string& name);

  // Stores a created component in the field of the same name.  Returns
  // false when the form has no such field or the component's kind differs.
  bool SetComponent(const std::string& name, TObject* component);
};

}  // namespace btthermo
