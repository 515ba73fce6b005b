/*
 * Widgets for the subject fields. TSubjectField supplies a grey background, a red dotted underline
 * for the required state and an exit callback. The line edit adds a digit filter and a limit on
 * typed length. The combo box replaces Qt's popup with its own list frame that is a child of the
 * window and never takes the keyboard, so the line edit keeps focus and the combo's keyPressEvent
 * drives the list. The list is created on first open and placed below or above the field. While it
 * is open, an application-wide event filter closes it on outside clicks or when the window moves
 * or resizes.
 */
#include "subject_widgets.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFocusEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QListView>
#include <QPainter>
#include <QSizeGrip>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>

namespace certdesk {
namespace {

bool IsFilteredCharacter(QChar c) {
    // True for everything except backspace, a dot and the ASCII digits; a key whose text is empty,
    // like an arrow, has nothing to test and passes.
    return !(c == u'\b' || c == u'.' || (c >= u'0' && c <= u'9'));
}

}  // namespace

void TSubjectField::SetGrey(bool grey) {
    QWidget* widget = Widget();
    QPalette palette = widget->palette();
    // The application's Button colour stands for grey and its Base colour for normal; it is set in
    // all three groups, so a disabled field shows the same colour.
    const QColor colour = QApplication::palette().color(grey ? QPalette::Button : QPalette::Base);
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setColor(group, QPalette::Base, colour);
    widget->setPalette(palette);
}

void TSubjectField::PaintUnderline(QWidget& widget) const {
    if (!DrawsRequiredState())
        return;
    QPainter painter(&widget);
    painter.setPen(QColor(Qt::red));
    const int y = widget.height() - 1;
    // Every other pixel of the bottom row, from x=2 to width−4: a 20-pixel-wide widget gets dots
    // at 2, 4, …, 16.
    for (int x = 2; x < widget.width() - 3; x += 2)
        painter.drawPoint(x, y);
}

void TSubjectField::NotifyExit(const QFocusEvent& event) const {
    // A menu or another window taking the keyboard is no leaving of the field.
    if (event.reason() == Qt::PopupFocusReason || event.reason() == Qt::ActiveWindowFocusReason)
        return;
    // The exit callback is optional; without one, leaving the field does nothing more.
    if (onExit_)
        onExit_();
}

TypedLengthLimit::TypedLengthLimit(QLineEdit& edit, int limit)
    : QValidator(&edit), limit_(limit), lastLength_(edit.text().size()) {
    connect(&edit, &QLineEdit::textChanged, this,
            [this](const QString& text) { lastLength_ = text.size(); });
}

QValidator::State TypedLengthLimit::validate(QString& input, int&) const {
    // Longer text is refused only if it exceeds both the limit and the previous length: text of 12
    // characters set by the program under a limit of 10 can be shortened to 11, but not lengthened
    // to 13.
    return input.size() <= limit_ || input.size() <= lastLength_ ? Acceptable : Invalid;
}

TSubjectEdit::TSubjectEdit(QWidget* parent) : QLineEdit(parent) {}

void TSubjectEdit::SetTypedLimit(int limit) {
    // The edit owns the new validator, which replaces the current one.
    setValidator(new TypedLengthLimit(*this, limit));
}

void TSubjectEdit::keyPressEvent(QKeyEvent* event) {
    // Delete is exempt because its key text is a control character that the filter would otherwise
    // swallow.
    if (digitFilter_ && event->key() != Qt::Key_Delete) {
        const QString typed = event->text();
        if (std::any_of(typed.begin(), typed.end(), IsFilteredCharacter)) {
            // Accepting the event keeps a refused key from reaching the line edit or the parent.
            event->accept();
            return;
        }
    }
    QLineEdit::keyPressEvent(event);
}

void TSubjectEdit::focusOutEvent(QFocusEvent* event) {
    // The base handler runs first so the field has finished losing focus before the exit callback
    // fires.
    QLineEdit::focusOutEvent(event);
    NotifyExit(*event);
}

void TSubjectEdit::paintEvent(QPaintEvent* event) {
    QLineEdit::paintEvent(event);
    PaintUnderline(*this);
}

// The list of a subject combo: a child of the window, drawn over the controls below the field,
// that no click or key can give the keyboard to.
class TDropDownList : public QFrame {
  public:
    // A frame parented to the window, holding a list view over the combo's own model, with an
    // optional size grip; neither the frame, the view nor the grip accepts focus, so the combo's
    // line edit keeps the keyboard.
    TDropDownList(QAbstractItemModel* model, QWidget* window, bool resizable)
        : QFrame(window), view_(new QListView(this)) {
        // A sub-window, so that the grip in its corner resizes the list and not the window.
        setWindowFlags(Qt::SubWindow);
        setFrameShape(QFrame::Box);
        setFocusPolicy(Qt::NoFocus);
        view_->setModel(model);
        view_->setFocusPolicy(Qt::NoFocus);
        view_->viewport()->setFocusPolicy(Qt::NoFocus);
        view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
        view_->setSelectionMode(QAbstractItemView::SingleSelection);
        view_->setUniformItemSizes(true);
        view_->setFrameShape(QFrame::NoFrame);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(1, 1, 1, 1);
        layout->setSpacing(0);
        layout->addWidget(view_);
        if (resizable) {
            auto* grip = new QSizeGrip(this);
            grip->setFocusPolicy(Qt::NoFocus);
            grip->installEventFilter(this);
            layout->addWidget(grip, 0, Qt::AlignBottom | Qt::AlignRight);
        }
        hide();
    }

    QListView* View() const { return view_; }
    // The person dragged the grip: the list keeps that size.
    bool ResizedByPerson() const { return resizedByPerson_; }

    // The height of `rows` rows with the frame and the grip.
    int HeightFor(int rows) const {
        // Row height is at least the font height: 5 rows of 18 pixels with a frame width of 1 give
        // 5×18+2+2 = 94, plus the grip's height when the layout holds a grip.
        const int row = std::max(view_->sizeHintForRow(0), fontMetrics().height());
        int height = rows * row + 2 * view_->frameWidth() + 2;
        if (layout()->count() > 1)
            height += layout()->itemAt(1)->sizeHint().height();
        return height;
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Any mouse press on the grip counts as a resize, even one without a drag.
        if (event->type() == QEvent::MouseButtonPress && qobject_cast<QSizeGrip*>(watched))
            resizedByPerson_ = true;
        return QFrame::eventFilter(watched, event);
    }

  private:
    QListView* view_;
    bool resizedByPerson_ = false;
};

TSubjectComboBox::TSubjectComboBox(QWidget* parent) : QComboBox(parent) {
    setEditable(true);
    // NoInsert stops Enter from adding the typed text as a new item.
    setInsertPolicy(QComboBox::NoInsert);
    // Typing goes into the text as typed; the open list only offers the items.
    setCompleter(nullptr);
    // The underline is the combo's own painting, below its line edit: a new text redraws it.
    connect(this, &QComboBox::editTextChanged, this, [this] { update(); });
    // Only edits made by the person, not setEditText, open or update the list.
    connect(lineEdit(), &QLineEdit::textEdited, this, &TSubjectComboBox::TextEdited);
}

TSubjectComboBox::~TSubjectComboBox() {
    // Removes the application filter in case the list is still open, then deletes the list, which
    // belongs to the window and would otherwise outlive the combo; a list already gone leaves a
    // null pointer, whose deletion does nothing.
    qApp->removeEventFilter(this);
    delete list_.data();
}

void TSubjectComboBox::SetTypedLimit(int limit) {
    setValidator(new TypedLengthLimit(*lineEdit(), limit));
}

bool TSubjectComboBox::ListOpen() const {
    return list_ && list_->isVisible();
}

QAbstractItemView* TSubjectComboBox::ListView() const {
    return list_ ? list_->View() : nullptr;
}

int TSubjectComboBox::HighlightedRow() const {
    if (!ListOpen())
        return -1;
    const QModelIndex current = list_->View()->currentIndex();
    return current.isValid() ? current.row() : -1;
}

void TSubjectComboBox::showPopup() {
    // Opening the popup toggles the list: a second call closes it.
    if (ListOpen())
        CloseList();
    else
        OpenList();
}

void TSubjectComboBox::hidePopup() {
    CloseList();
}

void TSubjectComboBox::OpenList() {
    // An empty, disabled or hidden combo never opens the list.
    if (ListOpen() || count() == 0 || !isEnabled() || !isVisible())
        return;
    if (!list_) {
        list_ = new TDropDownList(model(), window(), listResizable_);
        connect(list_->View(), &QAbstractItemView::clicked, this,
                [this](const QModelIndex& index) { Take(index.row()); });
    }
    PlaceList();
    HighlightTyped();
    list_->show();
    list_->raise();
    // Clicks anywhere else close the list; they still reach what was clicked.
    qApp->installEventFilter(this);
}

void TSubjectComboBox::CloseList() {
    qApp->removeEventFilter(this);
    // Closing forgets any arrow choice, so the next Enter needs a fresh one.
    chosen_ = false;
    if (ListOpen())
        list_->hide();
}

void TSubjectComboBox::PlaceList() {
    QWidget* host = list_->parentWidget();
    const QPoint below = mapTo(host, QPoint(0, height()));
    const QPoint above = mapTo(host, QPoint(0, 0));
    const int rows = std::min(count(), maxVisibleItems());
    int listHeight = list_->HeightFor(rows);
    int listWidth = width();
    // A size the person gave the list stays, wherever it opens.
    if (list_->ResizedByPerson()) {
        listHeight = list_->height();
        listWidth = list_->width();
    }
    const int roomBelow = host->height() - below.y();
    const int roomAbove = above.y();
    // Below is used when the list fits there or when there is at least as much room below as
    // above; either way it is clipped to the room it gets. With 100 pixels below, 300 above and a
    // 150-pixel list, it opens above with its bottom edge at the top of the field.
    if (listHeight <= roomBelow || roomBelow >= roomAbove) {
        listHeight = std::min(listHeight, roomBelow);
        list_->setGeometry(below.x(), below.y(), listWidth, listHeight);
    } else {
        listHeight = std::min(listHeight, roomAbove);
        list_->setGeometry(above.x(), above.y() - listHeight, listWidth, listHeight);
    }
}

// The first item that begins with the text, whatever the case; none for an empty text.
void TSubjectComboBox::HighlightTyped() {
    // Typing cancels an arrow choice, so Enter then takes the highlighted row only under the
    // exact-prefix test in keyPressEvent.
    chosen_ = false;
    const QString text = currentText();
    int match = -1;
    if (!text.isEmpty()) {
        for (int row = 0; row < count() && match < 0; ++row)
            if (itemText(row).startsWith(text, Qt::CaseInsensitive))
                match = row;
    }
    Highlight(match);
}

void TSubjectComboBox::Highlight(int row) {
    QAbstractItemView* view = list_->View();
    // No match clears the selection and shows the list from the top.
    if (row < 0) {
        view->selectionModel()->clear();
        view->scrollToTop();
        return;
    }
    const QModelIndex index = model()->index(row, modelColumn());
    view->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    view->scrollTo(index, QAbstractItemView::PositionAtTop);
}

void TSubjectComboBox::MoveHighlight(int step) {
    const int current = HighlightedRow();
    int row = 0;
    // Clamped into the list; with nothing highlighted, a step down starts at the first row and a
    // step up at the last. With 10 items, a current row of 8 and a step of 9, the highlight lands
    // on row 9.
    if (current >= 0)
        row = std::clamp(current + step, 0, count() - 1);
    else if (step < 0)
        row = count() - 1;
    Highlight(row);
    list_->View()->scrollTo(model()->index(row, modelColumn()));
    // Marks the row as chosen, so Enter takes it even if it doesn't match the typed text.
    chosen_ = true;
}

void TSubjectComboBox::Take(int row) {
    // Closes first, so an out-of-range row only closes the list and leaves the text alone.
    CloseList();
    if (row < 0 || row >= count())
        return;
    setEditText(itemText(row));
    lineEdit()->end(false);
}

void TSubjectComboBox::TextEdited(const QString& text) {
    // The list opens on typing only when auto-drop is on, the text is not empty and the combo has
    // focus; when the list is already open, the highlight follows the text.
    if (!ListOpen() && autoDropDown_ && !text.isEmpty() && hasFocus())
        OpenList();
    else if (ListOpen())
        HighlightTyped();
}

void TSubjectComboBox::keyPressEvent(QKeyEvent* event) {
    const bool alt = event->modifiers() & Qt::AltModifier;
    // A page is one row less than the visible rows, at least 1: with 10 visible items a page moves
    // 9 rows.
    const int page = std::max(1, maxVisibleItems() - 1);
    switch (event->key()) {
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
            // Arrows open the list or move in it; they never replace the text on their own.
            if (alt) {
                showPopup();
            } else if (!ListOpen()) {
                OpenList();
            } else {
                const bool up = event->key() == Qt::Key_Up || event->key() == Qt::Key_PageUp;
                const bool paged =
                    event->key() == Qt::Key_PageUp || event->key() == Qt::Key_PageDown;
                MoveHighlight((up ? -1 : 1) * (paged ? page : 1));
            }
            event->accept();
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (ListOpen()) {
                const int row = HighlightedRow();
                // Highlighting ignores case but this test does not: typing "ab" highlights "Abc",
                // yet Enter only closes the list and keeps "ab", while typing "Ab" takes "Abc".
                const bool exact = row >= 0 && !currentText().isEmpty() &&
                                   itemText(row).startsWith(currentText(), Qt::CaseSensitive);
                if (row >= 0 && (chosen_ || exact))
                    Take(row);
                else
                    CloseList();
                event->accept();
                return;
            }
            // With the list closed, Enter and Escape go to QComboBox as usual.
            break;
        case Qt::Key_Escape:
            if (ListOpen()) {
                CloseList();
                event->accept();
                return;
            }
            break;
        default:
            break;
    }
    QComboBox::keyPressEvent(event);
}

void TSubjectComboBox::wheelEvent(QWheelEvent* event) {
    // Turning the wheel over the field must not replace what was typed.
    event->accept();
}

bool TSubjectComboBox::eventFilter(QObject* watched, QEvent* event) {
    // Only while the list is open: presses outside both the combo and the list close it, and a
    // move or resize of the window closes it because the list's position was computed for the old
    // geometry. The event is never consumed.
    if (ListOpen() && watched->isWidgetType()) {
        const auto* target = static_cast<QWidget*>(watched);
        switch (event->type()) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonDblClick:
                if (!isAncestorOf(target) && target != this && !list_->isAncestorOf(target) &&
                    target != list_)
                    CloseList();
                break;
            case QEvent::Move:
            case QEvent::Resize:
                if (target == window())
                    CloseList();
                break;
            default:
                break;
        }
    }
    return QComboBox::eventFilter(watched, event);
}

void TSubjectComboBox::focusOutEvent(QFocusEvent* event) {
    // A focus loss to a popup menu keeps the list open; any other reason closes it.
    if (event->reason() != Qt::PopupFocusReason)
        CloseList();
    QComboBox::focusOutEvent(event);
    NotifyExit(*event);
}

void TSubjectComboBox::hideEvent(QHideEvent* event) {
    // A hidden or disabled combo closes its list, since OpenList would refuse to show one in that
    // state.
    CloseList();
    QComboBox::hideEvent(event);
}

void TSubjectComboBox::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange && !isEnabled())
        CloseList();
    QComboBox::changeEvent(event);
}

void TSubjectComboBox::paintEvent(QPaintEvent* event) {
    QComboBox::paintEvent(event);
    PaintUnderline(*this);
}

void TComboBox::wheelEvent(QWheelEvent* event) {
    // The wheel never changes the selection here either.
    event->accept();
}

}  // namespace certdesk
