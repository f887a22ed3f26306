#pragma once

#include <memory>

class TfrmMain;
class TfrmSearch;
class TfrmIP;
class TfrmPasswd;
class TfrmAbout;
class TfrmProgress;
class TfrmKill;

// The application's forms, each created once at start-up, the main window
// first, and reused for every showing. The dialogs are the main window's
// children, so they go with it.
class ApplicationForms {
public:
    ApplicationForms();
    ~ApplicationForms();
    ApplicationForms(const ApplicationForms&) = delete;
    ApplicationForms& operator=(const ApplicationForms&) = delete;

    TfrmMain* frmMain() const { return frmMain_.get(); }
    TfrmSearch* frmSearch() const { return frmSearch_; }
    TfrmIP* frmIP() const { return frmIP_; }
    TfrmPasswd* frmPasswd() const { return frmPasswd_; }
    TfrmProgress* frmProgress() const { return frmProgress_; }
    TfrmAbout* frmAbout() const { return frmAbout_; }
    TfrmKill* frmKill() const { return frmKill_; }

private:
    std::unique_ptr<TfrmMain> frmMain_;
    TfrmSearch* frmSearch_ = nullptr;
    TfrmIP* frmIP_ = nullptr;
    TfrmPasswd* frmPasswd_ = nullptr;
    TfrmProgress* frmProgress_ = nullptr;
    TfrmAbout* frmAbout_ = nullptr;
    TfrmKill* frmKill_ = nullptr;
};
