/*
 * Builds the text-entry form in its constructor alone: a word-wrapped prompt, a line edit holding
 * the given value, then OK and Отмена. Everything is placed by hand in dialog units of the form's
 * font, so the layout scales with that font. Each item's top is taken from the bottom of the one
 * above it, so a long prompt pushes the rest down. OK accepts and Отмена rejects through QDialog's
 * own slots.
 */
#include "ask_text_form.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>

#include "certdesk/dialog_units.h"

namespace certdesk {

TAskTextForm::TAskTextForm(QWidget* owner, const QString& caption, const QString& prompt,
                           const QString& value)
    : QDialog(owner, kFixedDialogFlags) {
    setObjectName(QStringLiteral("AskText"));
    setModal(true);
    setWindowTitle(caption);
    const DialogUnits du = DialogUnits::Of(font());
    const int left = du.Horizontal(8);
    const int innerWidth = du.Horizontal(164);

    prompt_ = new QLabel(prompt, this);
    prompt_->setObjectName(QStringLiteral("Prompt"));
    prompt_->setWordWrap(true);
    const int promptHeight = prompt_->heightForWidth(innerWidth);
    prompt_->setGeometry(left, du.Vertical(8), innerWidth, promptHeight);

    edit_ = new QLineEdit(value, this);
    edit_->setObjectName(QStringLiteral("Edit"));
    // A longer pre-filled value is kept whole; only typing is limited.
    edit_->setMaxLength(std::max<int>(kMaxLength, static_cast<int>(value.size())));
    edit_->setEchoMode(QLineEdit::Normal);
    edit_->setAccessibleName(prompt);
    prompt_->setBuddy(edit_);
    // bottom() is the last row inside the label, so + 1 is the first row below it, and a 5-pixel
    // gap follows.
    const int editTop = prompt_->geometry().bottom() + 1 + 5;
    edit_->setGeometry(left, editTop, innerWidth, edit_->sizeHint().height());
    // The whole pre-filled value is selected so that typing replaces it.
    edit_->selectAll();

    const int buttonTop = edit_->geometry().bottom() + 1 + 15;
    const int buttonWidth = du.Horizontal(50);
    const int buttonHeight = du.Vertical(14);
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("OK"));
    ok->setDefault(true);
    ok->setGeometry(du.Horizontal(38), buttonTop, buttonWidth, buttonHeight);
    auto* cancel = new QPushButton(QStringLiteral("Отмена"), this);
    cancel->setObjectName(QStringLiteral("Cancel"));
    cancel->setGeometry(du.Horizontal(92), buttonTop, buttonWidth, buttonHeight);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    // The designed size, grown only when a long prompt would not fit in it.
    const int width = du.Horizontal(180);
    // With a 16-pixel line and a one-line prompt, the prompt covers 16..31, the edit starts at 37
    // (say 22 high, ending at 58) and the buttons start at 74, 28 high. That gives 74 + 28 + 13 =
    // 115, under Vertical(63) = 126, so 126 is kept.
    const int height = std::max(du.Vertical(63), buttonTop + buttonHeight + 13);
    setFixedSize(width, height);
    const QScreen* s =
        owner && owner->screen() ? owner->screen() : QGuiApplication::primaryScreen();
    const QRect screen = s->geometry();
    move(screen.x() + (screen.width() - width) / 2, screen.y() + (screen.height() - height) / 2);
    edit_->setFocus(Qt::OtherFocusReason);
}

}  // namespace certdesk
