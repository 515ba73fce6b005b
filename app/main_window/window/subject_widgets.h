// The window's text and combo fields: the required mark with its red underline, a limit on what
// a person types (code may put in longer text), the digit filter and the leave notification.
#pragma once

#include <QAbstractItemView>
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QString>
#include <QValidator>
#include <functional>

namespace certdesk {

// What the window's fields share, whether they are line or combo fields.
class TSubjectField {
  public:
    virtual ~TSubjectField() = default;

    virtual QString Text() const = 0;
    virtual void SetText(const QString& text) = 0;
    virtual QWidget* Widget() = 0;

    bool Marked() const { return marked_; }
    void SetMarked(bool marked) { marked_ = marked; }

    // Decides at every paint whether the underline is drawn.
    void SetRequiredRule(std::function<bool()> rule) { rule_ = std::move(rule); }
    bool DrawsRequiredState() const { return rule_ && rule_(); }

    // The system's window colour (white) or button-face colour (grey) behind the text.
    void SetGrey(bool grey);

    void SetOnExit(std::function<void()> handler) { onExit_ = std::move(handler); }

  protected:
    void PaintUnderline(QWidget& widget) const;
    void NotifyExit(const QFocusEvent& event) const;

  private:
    bool marked_ = false;
    std::function<bool()> rule_;
    std::function<void()> onExit_;
};

// Refuses an edit by the user that makes the text longer than the limit, unless it makes it no
// longer than it was (text put in by code may exceed the limit and can still be shortened).
class TypedLengthLimit : public QValidator {
    Q_OBJECT
  public:
    TypedLengthLimit(QLineEdit& edit, int limit);
    State validate(QString& input, int& pos) const override;

  private:
    int limit_;
    qsizetype lastLength_ = 0;
};

class TSubjectEdit : public QLineEdit, public TSubjectField {
    Q_OBJECT
  public:
    explicit TSubjectEdit(QWidget* parent = nullptr);

    QString Text() const override { return text(); }
    void SetText(const QString& value) override { setText(value); }
    QWidget* Widget() override { return this; }

    // Only what a person types is limited.
    void SetTypedLimit(int limit);
    // Lets only backspace, "." and the digits through from the keyboard.
    void SetDigitFilter(bool on) { digitFilter_ = on; }

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    bool digitFilter_ = false;
};

class TDropDownList;

// An editable combo field. Its list opens inside the window and never takes the keyboard, so
// every key a person types reaches the text. With AutoDropDown the list opens while typing and
// highlights the first item that begins with the text. Enter takes an item only when the person
// chose it (arrow keys, a click) or when the highlighted item begins with exactly the typed text;
// otherwise the text stays as typed. Tab, Home, End, Left, Right and Delete act on the text, a
// click elsewhere closes the list and still reaches its target, and the mouse wheel changes
// nothing.
class TSubjectComboBox : public QComboBox, public TSubjectField {
    Q_OBJECT
  public:
    explicit TSubjectComboBox(QWidget* parent = nullptr);
    ~TSubjectComboBox() override;

    QString Text() const override { return currentText(); }
    void SetText(const QString& value) override { setEditText(value); }
    QWidget* Widget() override { return this; }

    void SetTypedLimit(int limit);
    void SetAutoDropDown(bool on) { autoDropDown_ = on; }
    // A grip in the list's corner lets the person resize it; the size is kept for next time.
    void SetListResizable(bool on) { listResizable_ = on; }
    bool ListOpen() const;
    // The list's own widget while it exists (tests and assistive technology reach it).
    QAbstractItemView* ListView() const;
    // The row the list highlights, or -1.
    int HighlightedRow() const;

    // F4, Alt+Down and the arrow button open and close the field's own list.
    void showPopup() override;
    void hidePopup() override;

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void OpenList();
    void CloseList();
    void PlaceList();
    void HighlightTyped();
    void Highlight(int row);
    void MoveHighlight(int step);
    void Take(int row);
    void TextEdited(const QString& text);

    bool autoDropDown_ = false;
    bool listResizable_ = false;
    // The highlight is the person's own choice, not only a match of the text.
    bool chosen_ = false;
    QPointer<TDropDownList> list_;
};

// The pick-only list of the validity period; the mouse wheel does not change it.
class TComboBox : public QComboBox {
    Q_OBJECT
  public:
    using QComboBox::QComboBox;

  protected:
    void wheelEvent(QWheelEvent* event) override;
};

}  // namespace certdesk
