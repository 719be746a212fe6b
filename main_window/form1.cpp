#include "form1.h"

#include <memory>
#include <utility>

namespace btthermo {

TForm1::TForm1(TPortLink& link) : TForm1(std::make_unique<program::TProgram>(link), nullptr) {}

TForm1::TForm1(program::TProgram& program) : TForm1(nullptr, &program) {}

TForm1::TForm1(std::unique_ptr<program::TProgram> own, program::TProgram* program)
    : ownProgram_(std::move(own)),
      program_(program != nullptr ? *program : *ownProgram_),
      Dcb(program_.Session().Dcb()) {
  // The session's events land on the window's controls.
  session::TSensorSession& session = program_.Session();
  session.OnStatus = [this](const std::string& text) {
    if (Label2 != nullptr) Label2->SetCaption(text);
  };
  session.OnValue = [this](const std::string& text) {
    if (Label1 != nullptr) Label1->SetCaption(text);
  };
  session.OnValueHint = [this](const std::string& text) {
    if (Label1 != nullptr) Label1->SetHint(text);
  };
  session.OnStale = [this](bool stale) {
    if (Label1 != nullptr) Label1->SetGrayed(stale);
  };
  session.OnAlarm = [this](bool alarmed) {
    if (Label1 != nullptr) Label1->SetAlarm(alarmed);
  };
}

TForm1::~TForm1() {
  session::TSensorSession& session = program_.Session();
  session.OnStatus = nullptr;
  session.OnValue = nullptr;
  session.OnValueHint = nullptr;
  session.OnStale = nullptr;
  session.OnAlarm = nullptr;
}

void TForm1::ComPortChange(TObject* /*Sender*/) {
  program_.PickPort(ComPort->Text(), ComPort->ItemIndex());
}

void TForm1::ComPortDropDown(TObject* /*Sender*/) { program_.ListPortsAboveListed(ComPort); }

void TForm1::Timer1Timer(TObject* /*Sender*/) { program_.Tick(); }

void TForm1::FormClose(TObject* /*Sender*/, TCloseAction& /*Action*/) { program_.Close(); }

void TForm1::LinkNotify() { program_.Session().LinkNotify(); }

void TForm1::InquiryPort() {
  for (const std::string& name : program_.Session().Link().InquiryPort(InquiryHandle)) {
    ComPort->AddItem(name);
  }
}

TForm1::TNotifyEvent TForm1::FindNotifyEvent(const std::string& name) {
  if (name == "ComPortChange") return &TForm1::ComPortChange;
  if (name == "ComPortDropDown") return &TForm1::ComPortDropDown;
  if (name == "Timer1Timer") return &TForm1::Timer1Timer;
  return nullptr;
}

TForm1::TCloseEvent TForm1::FindCloseEvent(const std::string& name) {
  if (name == "FormClose") return &TForm1::FormClose;
  return nullptr;
}

namespace {
template <typename T>
bool Assign(T*& field, TObject* component) {
  auto* typed = dynamic_cast<T*>(component);
  if (typed == nullptr) return false;
  field = typed;
  return true;
}
}  // namespace

bool TForm1::SetComponent(const std::string& name, TObject* component) {
  if (name == "Label1") return Assign(Label1, component);
  if (name == "ComPort") return Assign(ComPort, component);
  if (name == "Label2") return Assign(Label2, component);
  if (name == "Timer1") return Assign(Timer1, component);
  if (name == "Label3") return Assign(Label3, component);
  if (name == "Label4") return Assign(Label4, component);
  if (name == "Label5") return Assign(Label5, component);
  return false;
}

}  // namespace btthermo
