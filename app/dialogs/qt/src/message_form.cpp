/*
 * Builds the message boxes. Build measures the text, wrapped at half the screen width, with the
 * same flags MessageText paints with. It sizes every button to the widest shown caption plus a
 * padding, lays out icon, text and a centred button row by hand in dialog units, and centres the
 * form on the owner's screen. Each button is stored in buttons_ under its Button value, and
 * SetDefaultButton and SetCancelButton look buttons up there, so they are called after Build. The
 * two Build*Box functions are the standard and captioned recipes over these steps.
 */
#include "certdesk/message_form.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <algorithm>

#include "certdesk/codec.h"
#include "certdesk/dialog_units.h"
#include "certdesk/qt_text.h"

namespace certdesk {
namespace {

constexpr int kIconSize = 32;
// Left and top aligned, wrapped at word breaks, with tabs expanded; used both to measure the text
// in Build and to paint it in MessageText.
constexpr int kTextFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap | Qt::TextExpandTabs;

// Draws its text with exactly the flags the form measured it with, so the wrap is the same.
class MessageText : public QLabel {
  public:
    using QLabel::QLabel;

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(rect(), kTextFlags, text());
    }
};

// Custom has no icon, so its text starts at the left margin.
std::optional<QStyle::StandardPixmap> KindIcon(MessageKind kind) {
    switch (kind) {
        case MessageKind::Warning:
            return QStyle::SP_MessageBoxWarning;
        case MessageKind::Error:
            return QStyle::SP_MessageBoxCritical;
        case MessageKind::Information:
            return QStyle::SP_MessageBoxInformation;
        case MessageKind::Confirmation:
            return QStyle::SP_MessageBoxQuestion;
        case MessageKind::Custom:
            break;
    }
    return std::nullopt;
}

QScreen* ScreenOf(const QWidget* owner) {
    if (owner && owner->screen())
        return owner->screen();
    return QGuiApplication::primaryScreen();
}

std::optional<Button> FirstPresent(ButtonSet buttons, std::initializer_list<Button> order) {
    for (Button b : order)
        if (buttons.Has(b))
            return b;
    return std::nullopt;
}

// Escape takes the first of Cancel, No and OK that is present: Yes and No give No, while Yes alone
// gives none and Escape then does nothing.
std::optional<Button> StandardCancel(ButtonSet buttons) {
    return FirstPresent(buttons, {Button::Cancel, Button::No, Button::OK});
}

}  // namespace

QString KindTitle(MessageKind kind) {
    switch (kind) {
        case MessageKind::Warning:
            return QStringLiteral("Предупреждение");
        case MessageKind::Error:
            return QStringLiteral("Ошибка");
        case MessageKind::Information:
            return QStringLiteral("Информация");
        case MessageKind::Confirmation:
            return QStringLiteral("Подтверждение");
        case MessageKind::Custom:
            break;
    }
    // Custom boxes carry the application's display name as their title.
    return QGuiApplication::applicationDisplayName();
}

QString StandardCaption(Button button) {
    static const char16_t* const captions[kButtonCount] = {
        u"&Да",           u"&Нет",         u"OK",          u"Отмена",
        u"П&рервать",     u"&Повторить",   u"Про&должить", u"&Все",
        u"Н&ет для всех", u"Д&а для всех", u"&Справка"};
    // The button's value is the index, so the table follows the order of the Button enumeration;
    // ButtonName's table keeps that same order.
    return QString::fromUtf16(captions[static_cast<int>(button)]);
}

QString ButtonName(Button button) {
    static const char* const names[kButtonCount] = {"Yes",     "No",       "OK",     "Cancel",
                                                    "Abort",   "Retry",    "Ignore", "All",
                                                    "NoToAll", "YesToAll", "Help"};
    return QString::fromLatin1(names[static_cast<int>(button)]);
}

TMessageForm::TMessageForm(QWidget* owner) : ClosableForm(owner, kFixedDialogFlags) {
    setObjectName(QStringLiteral("TMessageForm"));
    setModal(true);
    setFont(QApplication::font("QMessageBox"));
}

QPushButton* TMessageForm::ButtonFor(Button button) const {
    return buttons_[static_cast<size_t>(button)];
}

void TMessageForm::SetDefaultButton(std::optional<Button> button) {
    // Every button is cleared first, so at most one stays default.
    for (QPushButton* b : buttons_) {
        if (b)
            b->setDefault(false);
    }
    QPushButton* chosen = button ? ButtonFor(*button) : nullptr;
    // A button missing from this box leaves no default at all.
    default_ = chosen ? button : std::nullopt;
    if (chosen) {
        chosen->setDefault(true);
        chosen->setFocus(Qt::OtherFocusReason);
    }
}

void TMessageForm::SetCancelButton(std::optional<Button> button) {
    cancel_ = (button && ButtonFor(*button)) ? button : std::nullopt;
}

void TMessageForm::Build(const QString& text, MessageKind kind, ButtonSet buttons,
                         const std::vector<QString>& captions, int captionPadding) {
    const QFontMetrics fm(font());
    const DialogUnits du = DialogUnits::Of(font());
    const int horzMargin = du.Horizontal(8);
    const int vertMargin = du.Vertical(8);
    const int horzSpacing = du.Horizontal(10);
    const int vertSpacing = du.Vertical(10);
    const int buttonHeight = du.Vertical(14);
    const int buttonGap = du.Horizontal(4);

    const std::vector<Button> members = buttons.Members();
    int buttonWidth = du.Horizontal(50);
    // Captions pair with members by position; extra captions are ignored, and a member without one
    // gets an empty caption below.
    for (size_t i = 0; i < members.size() && i < captions.size(); ++i)
        buttonWidth =
            std::max(buttonWidth, fm.horizontalAdvance(ShownCaption(captions[i])) + captionPadding);

    const QRect screen = ScreenOf(parentWidget())->geometry();
    // The width limit is half the screen, so short text yields a narrow box and long text wraps at
    // that limit.
    const QRect textRect = fm.boundingRect(QRect(0, 0, screen.width() / 2, 0), kTextFlags, text);
    const std::optional<QStyle::StandardPixmap> icon = KindIcon(kind);
    const int iconShift = icon ? kIconSize + horzSpacing : 0;
    const int textBlockWidth = textRect.width() + iconShift;
    // The icon keeps the text block at least 32 pixels high.
    const int textBlockHeight = icon ? std::max(kIconSize, textRect.height()) : textRect.height();

    const int count = static_cast<int>(members.size());
    // Three 86-pixel buttons with 8-pixel gaps: 3 * 86 + 2 * 8 = 274.
    const int rowWidth = count > 0 ? count * buttonWidth + (count - 1) * buttonGap : 0;
    const int clientWidth = std::max(textBlockWidth, rowWidth) + 2 * horzMargin;
    const int clientHeight = textBlockHeight + buttonHeight + vertSpacing + 2 * vertMargin;

    if (icon) {
        auto* image = new QLabel(this);
        image->setObjectName(QStringLiteral("Image"));
        image->setPixmap(style()->standardIcon(*icon, nullptr, this).pixmap(kIconSize, kIconSize));
        image->setGeometry(horzMargin, vertMargin, kIconSize, kIconSize);
    }
    auto* message = new MessageText(text, this);
    message->setObjectName(QStringLiteral("Message"));
    message->setGeometry(horzMargin + iconShift, vertMargin, textRect.width(), textRect.height());

    // The row is centred in whichever is wider, the text block or the row itself.
    int x = (clientWidth - rowWidth) / 2;
    const int y = textBlockHeight + vertMargin + vertSpacing;
    for (size_t i = 0; i < members.size(); ++i) {
        const Button b = members[i];
        auto* button = new QPushButton(i < captions.size() ? captions[i] : QString(), this);
        button->setObjectName(ButtonName(b));
        button->setGeometry(x, y, buttonWidth, buttonHeight);
        const int result = ResultCode(b);
        // A button without a result (Help) does not end the box.
        if (result != kResultNone)
            connect(button, &QPushButton::clicked, this, [this, result] { done(result); });
        // Stored under the button's value for ButtonFor.
        buttons_[static_cast<size_t>(b)] = button;
        x += buttonWidth + buttonGap;
    }

    setFixedSize(clientWidth, clientHeight);
    move(screen.x() + (screen.width() - clientWidth) / 2,
         screen.y() + (screen.height() - clientHeight) / 2);
}

void TMessageForm::keyPressEvent(QKeyEvent* event) {
    // Escape clicks the cancel button, so the box ends with that button's result. Without a cancel
    // button the key is swallowed and QDialog never sees it.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        if (cancel_)
            ButtonFor(*cancel_)->click();
        return;
    }
    // Other keys, Enter among them, keep QDialog's handling, which presses the default button.
    QDialog::keyPressEvent(event);
}

std::unique_ptr<TMessageForm> BuildCaptionedBox(QWidget* owner, const std::string& text,
                                                MessageKind kind, ButtonSet buttons,
                                                Button defaultButton,
                                                const std::vector<std::string>& captions) {
    auto form = std::make_unique<TMessageForm>(owner);
    std::vector<QString> shown;
    shown.reserve(captions.size());
    for (const std::string& c : captions)
        shown.push_back(QStringFromAnsi(c));
    // Captioned boxes pad captions by 16 and standard boxes by 8; the title of a captioned box is
    // left to the caller.
    form->Build(QStringFromAnsi(text), kind, buttons, shown, 16);
    form->SetDefaultButton(defaultButton);
    form->SetCancelButton(StandardCancel(buttons));
    return form;
}

std::unique_ptr<TMessageForm> BuildStandardBox(QWidget* owner, const std::string& text,
                                               MessageKind kind, ButtonSet buttons) {
    auto form = std::make_unique<TMessageForm>(owner);
    std::vector<QString> captions;
    for (Button b : buttons.Members())
        captions.push_back(StandardCaption(b));
    form->Build(QStringFromAnsi(text), kind, buttons, captions, 8);
    form->setWindowTitle(KindTitle(kind));
    // Enter goes to the first of OK, Yes and Retry that is present.
    form->SetDefaultButton(FirstPresent(buttons, {Button::OK, Button::Yes, Button::Retry}));
    form->SetCancelButton(StandardCancel(buttons));
    return form;
}

}  // namespace certdesk
