// A modal form whose close box and Escape-reject end it with kResultClosed, so that a caller
// tells "closed" from every button's own result.
#pragma once

#include <QCloseEvent>
#include <QDialog>

#include "certdesk/dialogs.h"

namespace certdesk {

class ClosableForm : public QDialog {
    Q_OBJECT
  public:
    using QDialog::QDialog;

  protected:
    void closeEvent(QCloseEvent* event) override {
        done(kResultClosed);
        event->accept();
    }

  public slots:
    void reject() override { done(kResultClosed); }
};

}  // namespace certdesk
