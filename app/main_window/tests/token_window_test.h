// The window over the real KeyPorter and a software token of the test's own, with every
// question answered by the scripted dialogs: what the request and fill suites share.
#pragma once

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QStatusBar>
#include <QTest>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "certdesk/event_log.h"
#include "certdesk/pkcs11_module.h"
#include "certdesk/test_support.h"
#include "certdesk/tsradiogroup.h"
#include "window_test.h"

namespace certdesk::window_test {

// The standard forms as the road carries them: the patronymic in its own field, a street that
// keeps its leading space, an entrepreneur's SNILS in digits and no position.
inline const Fields kRoadLegalEntity =
    With(kLegalEntity,
         {{"edtGN1", "Иван"}, {"edtGN2", "Иванович"}, {"edtStreet", " ул. Вавилова, д. 19"}});
inline const Fields kRoadEntrepreneur =
    With(kEntrepreneur, {{"edtSNILS", "11223344595"}, {"dbeCategory", ""}});

class TokenWindowTest : public WindowTest {
  protected:
    // For each test's init: a fresh token, a folder for files and the event log, the window.
    void Begin() {
        store_ = std::make_unique<test::SoftTokenStore>();
        store_->initToken();
        files_ = std::make_unique<test::TempDir>();
        SetEventLogPath(files_->path() / "error.log");
        dialogs_ = std::make_unique<ScriptedDialogs>();
        dialogs_->OnUnexpected([](const std::string& problem) {
            QTest::qFail(Utf8FromAnsi(problem).c_str(), __FILE__, __LINE__);
        });
        Show();
    }
    // For each test's cleanup: everything gone, and no question the script did not expect or
    // expected in vain.
    void End() {
        window_.reset();
        const std::string problems = DialogProblems();
        dialogs_.reset();
        files_.reset();
        store_.reset();
        QVERIFY2(problems.empty(), problems.c_str());
    }

    std::filesystem::path File(const char* name) const { return files_->path() / name; }
    int OwnerIndex() const { return Find<TSRadioGroup>("rgCertOwnerType")->ItemIndex(); }

    void Press(const char* button) {
        Find<QAbstractButton>(button)->click();
        CheckRestored();
    }
    void Choose(const char* item) {
        Find<QMenu>("PopupMenu1")->findChild<QAction*>(QString::fromLatin1(item))->trigger();
        CheckRestored();
    }
    // Whatever way a workflow ends, the normal cursor and an empty status bar come back.
    void CheckRestored() const {
        QVERIFY(QApplication::overrideCursor() == nullptr);
        QVERIFY(Find<QStatusBar>("StatusBar")->currentMessage().isEmpty());
    }

    // The public keys on the token, by label when one is given.
    static std::vector<test::Bytes> PublicKeys(const std::optional<std::string>& label = {}) {
        test::ModuleSession session;
        std::vector<test::Bytes> keys;
        for (CK_OBJECT_HANDLE key : session.find(CKO_PUBLIC_KEY, label))
            keys.push_back(session.attribute(key, CKA_VALUE));
        return keys;
    }

    std::unique_ptr<test::SoftTokenStore> store_;
    std::unique_ptr<test::TempDir> files_;
};

}  // namespace certdesk::window_test
