#include "ui/application_forms.h"

#include "ui/about_dialog.h"
#include "ui/center_over_main_form.h"
#include "ui/ip_dialog.h"
#include "ui/kill_dialog.h"
#include "ui/main_window.h"
#include "ui/password_dialog.h"
#include "ui/progress_dialog.h"
#include "ui/search_dialog.h"

ApplicationForms::ApplicationForms() : frmMain_(std::make_unique<TfrmMain>()) {
    SetMainForm(frmMain_.get());
    frmSearch_ = new TfrmSearch(frmMain_.get());
    frmIP_ = new TfrmIP(frmMain_.get());
    frmPasswd_ = new TfrmPasswd(frmMain_.get());
    frmProgress_ = new TfrmProgress(frmMain_.get());
    frmAbout_ = new TfrmAbout(frmMain_.get());
    frmKill_ = new TfrmKill(frmMain_.get());
    frmMain_->SetDialogs({frmSearch_, frmIP_, frmPasswd_, frmAbout_, frmProgress_, frmKill_});
}

ApplicationForms::~ApplicationForms() = default;
