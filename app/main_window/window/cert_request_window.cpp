/*
 * Builds the fixed-size two-page window by hand from a layout table, and binds every button, menu
 * item and subject field to a handler that runs through Guarded, so an error ends in one error box
 * and never in Qt's event loop. The subject fields are made from kFieldPlaces and stored in
 * subjectFields_ by their SubjectField index. Field looks them up there, and ApplyOwnerType,
 * CanGenerate and the required-state lambdas read their text and marks. The constructor's order
 * matters: BuildFrame makes the widgets that BindHandlers connects, and FormCreate adjusts the
 * validity list last. The certificate file field keeps the chosen path beside its shown text, so
 * CertificateFile can return that exact path until the text is edited.
 */
#include "cert_request_window.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFrame>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTabWidget>
#include <QThread>
#include <QToolButton>
#include <system_error>

#include "certdesk/codec.h"
#include "certdesk/error.h"
#include "certdesk/qt_text.h"
#include "certdesk/token_client.h"
#include "certdesk/trim.h"
#include "certdesk/tsbutton.h"
#include "certdesk/tsradiogroup.h"
#include "subject_widgets.h"

// The item lists live in the program's resources; a static library must register them itself.
static void RegisterListResources() {
    // Q_INIT_RESOURCE has to be used at global scope, outside any namespace, which is why this
    // wrapper sits above certdesk.
    Q_INIT_RESOURCE(lists);
}

namespace certdesk {
namespace {

// Client area in pixels. The tab control, the close button and the status bar are all placed from
// these two values.
constexpr int kClientWidth = 700;
constexpr int kClientHeight = 554;

// Picks which group box becomes a field's parent.
enum class Group { Subject, Address, Organisation };

// Where each subject field sits and how it behaves; its name and caption are the core's.
struct FieldPlace {
    SubjectField field;
    Group group;
    QRect label;
    QRect box;
    // Passed to SetTypedLimit only when positive.
    int typedLimit;    // 0: unlimited
    const char* list;  // the drop-down list's resource, or null for a line field
    // Handed to DrawsRequiredState each time the field's required state is evaluated.
    UnderlineRule rule;
    // Used only for line fields: combo fields never receive SetDigitFilter.
    bool digitsOnly;
    // Only the starting mark; ApplyOwnerType overwrites it for the organisation fields, Position
    // and Email.
    bool markedAtStart;
};

// Rows are 26 pixels apart starting at y=18, and a 16-high label sits 3 pixels below its 21-high
// box so their text lines up. For example, row 2 gives a box at y=70 and a label at y=73.
constexpr QRect Left(int row) {
    return QRect(8, 18 + 26 * row + 3, 66, 16);
}
// Left column box: 252 wide, ending at x=328, 12 pixels before the right column's label.
constexpr QRect LeftBox(int row) {
    return QRect(76, 18 + 26 * row, 252, 21);
}
constexpr QRect Right(int row) {
    return QRect(340, 18 + 26 * row + 3, 66, 16);
}
// Right column box: 408+268 = 676, which leaves 8 pixels inside the 684-wide group box.
constexpr QRect RightBox(int row) {
    return QRect(408, 18 + 26 * row, 268, 21);
}

using F = SubjectField;
using R = UnderlineRule;
// Each SubjectField has to appear exactly once: storage is by the field's enum value, so a missing
// entry leaves its subjectFields_ slot null, and Field dereferences that. Row order is creation
// order, which is also Qt's default tab order.
constexpr FieldPlace kFieldPlaces[kSubjectFieldCount] = {
    {F::Surname, Group::Subject, Left(0), LeftBox(0), 64, nullptr, R::Blank, false, true},
    {F::GivenName, Group::Subject, Left(1), LeftBox(1), 64, nullptr, R::Blank, false, true},
    {F::Patronymic, Group::Subject, Left(2), LeftBox(2), 64, nullptr, R::None, false, false},
    {F::Snils, Group::Subject, Right(0), RightBox(0), 11, nullptr, R::Snils, true, true},
    {F::Email, Group::Subject, Right(1), RightBox(1), 40, nullptr, R::Email, false, false},
    {F::Position, Group::Subject, Right(2), RightBox(2), 0, "positions", R::MarkedBlank, false,
     true},
    {F::Region, Group::Address, Left(0), QRect(76, 18, 600, 21), 64, "regions", R::Blank, false,
     true},
    {F::Town, Group::Address, Left(1), LeftBox(1), 64, "towns", R::Blank, false, true},
    {F::Street, Group::Address, Right(1), RightBox(1), 128, nullptr, R::Blank, false, true},
    {F::OrgName, Group::Organisation, QRect(8, 21, 206, 16), QRect(216, 18, 460, 21), 0, nullptr,
     R::MarkedBlank, false, false},
    {F::Department, Group::Organisation, QRect(8, 47, 206, 16), QRect(216, 44, 460, 21), 0,
     "departments", R::None, false, false},
    {F::Ogrn, Group::Organisation, QRect(8, 83, 66, 16), QRect(76, 80, 150, 21), 15, nullptr,
     R::Ogrn, true, false},
    {F::Inn, Group::Organisation, QRect(246, 83, 30, 16), QRect(278, 80, 130, 21), 12, nullptr,
     R::Inn, true, false},
    {F::Kpp, Group::Organisation, QRect(428, 83, 30, 16), QRect(462, 80, 110, 21), 9, nullptr,
     R::Never, true, false},
};

// The lines of a list in the program's resources.
QStringList ListItems(const char* name) {
    // Lists are read from ":/lists/<name>.txt" in the registered resources.
    QFile file(QStringLiteral(":/lists/%1.txt").arg(QLatin1String(name)));
    // qFatal ends the program, so a window never opens with an unfilled list.
    if (!file.open(QIODevice::ReadOnly))
        qFatal("the list %s is missing from the resources", name);
    // The file is decoded as UTF-8 and split on line feeds; empty lines are dropped.
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

// The parent owns the label; the caller only keeps the pointer to set a buddy or an object name.
QLabel* AddLabel(QWidget* parent, const QString& caption, QRect geometry) {
    auto* label = new QLabel(caption, parent);
    label->setGeometry(geometry);
    return label;
}

// The object name is set for lookups and styling; bold is applied to a copy of the inherited font,
// so the size stays the window's.
TSButton* AddButton(QWidget* parent, const char* name, const char* caption, QRect geometry,
                    bool bold = false) {
    auto* button = new TSButton(Text(caption), parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(geometry);
    if (bold) {
        QFont font = button->font();
        font.setBold(true);
        button->setFont(font);
    }
    return button;
}

// A null caption gives a group box with no title, as GroupBox1 uses.
QGroupBox* AddGroup(QWidget* parent, const char* name, const char* caption, QRect geometry) {
    auto* group = new QGroupBox(caption ? Text(caption) : QString(), parent);
    group->setObjectName(QString::fromLatin1(name));
    group->setGeometry(geometry);
    return group;
}

}  // namespace

// A dialog-style top-level window with a title and close button and no resizing. Resources are
// registered before BuildFrame because the combo lists are read from them while the widgets are
// built.
TfCertRequestAlt::TfCertRequestAlt(Dialogs& dialogs, QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      dialogs_(dialogs) {
    RegisterListResources();
    setObjectName(QStringLiteral("fCertRequestAlt"));
    BuildFrame();
    BindHandlers();
    // The window sees key presses before its controls do.
    qApp->installEventFilter(this);
    FormCreate();
}

// The filter is installed on the whole application, so it has to be removed before this object is
// gone, or later key presses would still call into it.
TfCertRequestAlt::~TfCertRequestAlt() {
    qApp->removeEventFilter(this);
}

// Creates the tab pages, the close button, the status bar and the certificate pop-up menu. Child
// widgets are owned through their Qt parents.
void TfCertRequestAlt::BuildFrame() {
    setWindowTitle(
        Text("Генерация запроса на сертификат и установка готового сертификата на jaCarta"));
    // Where the design's font is missing, a narrow sans of about its metrics stands in.
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                               {QStringLiteral("Liberation Sans"), QStringLiteral("Arial"),
                                QStringLiteral("DejaVu Sans Condensed")});
    // Eight points, in the family whose substitutes were just registered.
    setFont(QFont(QStringLiteral("MS Sans Serif"), 8));
    setFixedSize(kClientWidth, kClientHeight);

    PageControl = new QTabWidget(this);
    PageControl->setObjectName(QStringLiteral("PageControl"));
    // The tabs take the top 505 pixels; the close button starts 3 pixels below, at y=508.
    PageControl->setGeometry(0, 0, kClientWidth, 505);
    // Created without a parent; addTab reparents each page into the tab control.
    tsMain = new QWidget;
    tsMain->setObjectName(QStringLiteral("tsMain"));
    tsInstallCert = new QWidget;
    tsInstallCert->setObjectName(QStringLiteral("tsInstallCert"));
    PageControl->addTab(tsMain, Text("&1. Генерация ключа и запроса на сертификат"));
    // The last letter of "jaCartа" here is the Cyrillic one.
    PageControl->addTab(tsInstallCert, Text("&2. Установка готового сертификата на jaCartа"));
    BuildMainPage(tsMain);
    BuildInstallPage(tsInstallCert);
    PageControl->setCurrentWidget(tsMain);

    Button2 = new QPushButton(Text("За&крыть"), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    // Right-aligned: 700-88 = 612, which leaves an 8-pixel margin after the 80-wide button.
    Button2->setGeometry(kClientWidth - 88, 508, 80, 24);

    StatusBar = new QStatusBar(this);
    StatusBar->setObjectName(QStringLiteral("StatusBar"));
    StatusBar->setSizeGripEnabled(false);
    // Pinned to the bottom 19 pixels: y = 554-19 = 535.
    StatusBar->setGeometry(0, kClientHeight - 19, kClientWidth, 19);

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    // The object names here are how BindHandlers finds these actions again, so the two lists have
    // to match.
    const std::pair<const char*, const char*> items[] = {
        {"Windows1", "Выбрать из \"хранилища\" сертификатов Windows"},
        {"N1", "Выбрать из файла"},
        {"jaCarta1", "Выбрать из сертификатов на jaCarta"},
    };
    for (const auto& [name, caption] : items)
        PopupMenu1->addAction(Text(caption))->setObjectName(QString::fromLatin1(name));
}

// Makes one line or combo field per kFieldPlaces row, gives it its label, mark and required rule,
// and records it in subjectFields_.
void TfCertRequestAlt::BuildSubjectFields(QWidget* subject, QWidget* address,
                                          QWidget* organisation) {
    for (const FieldPlace& place : kFieldPlaces) {
        // The object name and caption come from the core's table, indexed by the same enum value.
        const SubjectFieldName& name = SubjectFieldNames()[static_cast<std::size_t>(place.field)];
        QWidget* parent = place.group == Group::Subject   ? subject
                          : place.group == Group::Address ? address
                                                          : organisation;
        TSubjectField* field = nullptr;
        QWidget* widget = nullptr;
        if (place.list) {
            auto* combo = new TSubjectComboBox(parent);
            combo->addItems(ListItems(place.list));
            // Starts with no item selected, so the field reads as empty until a choice or typed
            // text.
            combo->setCurrentIndex(-1);
            combo->SetAutoDropDown(true);
            if (place.typedLimit > 0)
                combo->SetTypedLimit(place.typedLimit);
            field = combo;
            widget = combo;
        } else {
            auto* edit = new TSubjectEdit(parent);
            if (place.typedLimit > 0)
                edit->SetTypedLimit(place.typedLimit);
            // Set on every line field, so false explicitly turns the filter off.
            edit->SetDigitFilter(place.digitsOnly);
            field = edit;
            widget = edit;
        }
        widget->setObjectName(QString::fromLatin1(name.control));
        widget->setGeometry(place.box);
        widget->setAccessibleName(Text(name.caption));
        // The buddy lets the label's mnemonic move focus to the field.
        AddLabel(parent, Text(name.caption), place.label)->setBuddy(widget);
        field->SetMarked(place.markedAtStart);
        // Evaluated whenever the field decides how to draw its required underline. It reads the
        // field's text, its mark and the current owner type at that moment, so changing the owner
        // type changes the result without rebinding.
        field->SetRequiredRule([this, field, rule = place.rule] {
            return DrawsRequiredState(rule, AnsiFromQString(field->Text()), field->Marked(),
                                      Owner());
        });
        subjectFields_[static_cast<std::size_t>(place.field)] = field;
    }
    Field(F::Snils).Widget()->setToolTip(
        Text("Укажите СНИЛС - только цифры (без знака \"минус\" и пробелов)"));
    // The static_cast relies on Position having a list in kFieldPlaces; without one it would be a
    // TSubjectEdit and this cast would be invalid.
    auto& position = static_cast<TSubjectComboBox&>(Field(F::Position));
    position.setMaxVisibleItems(10);
    position.SetListResizable(true);
    position.setToolTip(Text("Выберите должность из списка или введите вручную нужное значение"));
}

// Lays out the generation page: the hint text, fill buttons, owner type, the three field groups,
// the validity row and the action buttons.
void TfCertRequestAlt::BuildMainPage(QWidget* page) {
    Label17 = new QLabel(
        Text("Заполните все обязательные поля (отмеченные красным подчеркиванием) вручную либо на "
             "основе сертификата или xml-шаблона и нажмите кнопку \"Генерировать ключ ...\""),
        page);
    Label17->setObjectName(QStringLiteral("Label17"));
    Label17->setGeometry(6, 4, 470, 44);
    Label17->setWordWrap(true);
    QFont bold = Label17->font();
    bold.setBold(true);
    Label17->setFont(bold);
    QPalette maroon = Label17->palette();
    maroon.setColor(QPalette::WindowText, QColor(128, 0, 0));
    // Dark red text colour through the palette, on top of the bold font set above.
    Label17->setPalette(maroon);
    btnLoadFromCert =
        AddButton(page, "btnLoadFromCert", "Заполнить поля из сертификата", QRect(484, 2, 206, 22));
    btnLoadFromXML =
        AddButton(page, "btnLoadFromXML", "Заполнить поля из xml-шаблона", QRect(484, 26, 206, 22));

    rgCertOwnerType = new TSRadioGroup(page);
    rgCertOwnerType->setObjectName(QStringLiteral("rgCertOwnerType"));
    rgCertOwnerType->setTitle(Text("Тип владельца сертификата"));
    rgCertOwnerType->setGeometry(6, 50, 684, 40);
    // Two columns put both owner types on one line inside the 40-pixel-high box.
    rgCertOwnerType->SetColumns(2);
    rgCertOwnerType->SetItems({Text("Ю&ридическое лицо"), Text("И&ндивидуальный предприниматель")});

    gbSubject =
        AddGroup(page, "gbSubject", "Сведения о владельце сертификата", QRect(6, 92, 684, 96));
    gbAdrdess = AddGroup(page, "gbAdrdess", "Фактический адрес организации (магазина)",
                         QRect(6, 190, 684, 72));
    gbOrgSettings =
        AddGroup(page, "gbOrgSettings", "Сведения об организации (Индивидуальном предпринимателе)",
                 QRect(6, 264, 684, 110));
    auto* separator = new QFrame(gbOrgSettings);
    separator->setFrameShape(QFrame::HLine);
    separator->setFrameShadow(QFrame::Sunken);
    // Sits between the Department row (ending at y=65) and the OGRN row (starting at y=80).
    separator->setGeometry(8, 70, 668, 6);
    // Runs after the three group boxes exist, because the fields are parented into them.
    BuildSubjectFields(gbSubject, gbAdrdess, gbOrgSettings);

    GroupBox1 = AddGroup(page, "GroupBox1", nullptr, QRect(6, 376, 684, 34));
    Label5 = AddLabel(GroupBox1, Text("Срок действия запрашиваемого сертификата ключа ЭП:"),
                      QRect(8, 10, 300, 16));
    Label5->setObjectName(QStringLiteral("Label5"));
    cbValidForMonths = new TComboBox(GroupBox1);
    cbValidForMonths->setObjectName(QStringLiteral("cbValidForMonths"));
    cbValidForMonths->setGeometry(312, 6, 190, 21);
    cbValidForMonths->addItems(ListItems("validity_periods"));
    cbValidForMonths->setAccessibleName(Label5->text());
    Label5->setBuddy(cbValidForMonths);
    Label7 = AddLabel(GroupBox1, Text("- от момента выпуска на УЦ"), QRect(508, 10, 168, 16));
    Label7->setObjectName(QStringLiteral("Label7"));
    // The whole validity row starts disabled; FormCreate enables it only when the token check
    // succeeds.
    for (QWidget* period :
         std::initializer_list<QWidget*>{GroupBox1, Label5, cbValidForMonths, Label7})
        period->setEnabled(false);

    btnOK = AddButton(page, "btnOK",
                      "Генерировать ключ на jaCarta и запрос на сертификат для передачи в УЦ",
                      QRect(6, 416, 560, 28), true);
    // Stays disabled until the first RecomputeOK, which runs on owner type changes and field
    // edits.
    btnOK->setEnabled(false);
    btnClearAll = AddButton(page, "btnClearAll", "Очистить все", QRect(572, 416, 118, 28));
}

// Lays out the installation page: the certificate file field with its browse button, and four
// action buttons.
void TfCertRequestAlt::BuildInstallPage(QWidget* page) {
    lblCertFileName = AddLabel(page, Text("Имя файла с сертификатом:"), QRect(8, 12, 300, 16));
    edtCertFileName = new TSubjectEdit(page);
    edtCertFileName->setObjectName(QStringLiteral("edtCertFileName"));
    edtCertFileName->setGeometry(8, 30, 652, 21);
    edtCertFileName->setAccessibleName(lblCertFileName->text());
    // Marked from the start, so its required rule from BindHandlers decides the underline.
    edtCertFileName->SetMarked(true);
    lblCertFileName->setBuddy(edtCertFileName);
    // The "..." button opens the file dialog through edtCertFileNameEditButtons0Click.
    edtCertFileNameEditButtons0 = new QToolButton(page);
    edtCertFileNameEditButtons0->setObjectName(QStringLiteral("edtCertFileNameEditButtons0"));
    edtCertFileNameEditButtons0->setText(QStringLiteral("..."));
    edtCertFileNameEditButtons0->setAccessibleName(lblCertFileName->text());
    edtCertFileNameEditButtons0->setGeometry(662, 30, 24, 21);

    btnInstall = AddButton(page, "btnInstall", "Установить сертификат на jaCartа",
                           QRect(8, 66, 340, 26), true);
    btnFindInDir =
        AddButton(page, "btnFindInDir", "Найти сертификат в каталоге ", QRect(8, 98, 340, 26));
    btnGetCertInfo = AddButton(page, "btnGetCertInfo", "Информация о сертификатах на jaCarta",
                               QRect(8, 130, 340, 26));
    btnTestSign = AddButton(page, "btnTestSign", "Протестировать работу сертификата ...",
                            QRect(8, 162, 340, 26));
    btnTestSign->setToolTip(
        Text("Тестирует выбранный сертификат на соответствие закрытому ключу на JaCarta"));
}

// Any signal arguments, such as clicked's bool, are dropped, since the lambda takes none. The
// member handler is called on this inside Guarded.
template <class Sender, class Signal>
void TfCertRequestAlt::Bind(Sender* sender, Signal signal, void (TfCertRequestAlt::*handler)()) {
    connect(sender, signal, this,
            [this, handler] { Guarded([this, handler] { (this->*handler)(); }); });
}

void TfCertRequestAlt::BindHandlers() {
    // The file field's rule: required while CertificateFile names nothing or something that is not
    // a regular file.
    edtCertFileName->SetRequiredRule([this] {
        bool requiredState = false;
        edtCertFileNameCheckDrawRequiredState(*edtCertFileName, requiredState);
        return requiredState;
    });

    for (TSubjectField* field : subjectFields_) {
        // The INN field gets its own exit handler; every other subject field shares edtSNExit with
        // itself as the sender.
        if (field == &Field(F::Inn))
            field->SetOnExit([this] { Guarded([this] { edtINNExit(); }); });
        else
            field->SetOnExit([this, field] { Guarded([this, field] { edtSNExit(*field); }); });
        // Every text change, on a line edit or an editable combo, reruns RecomputeOK through the
        // guard.
        const auto change = [this] { Guarded([this] { edtSNChange(); }); };
        if (auto* edit = qobject_cast<QLineEdit*>(field->Widget()))
            connect(edit, &QLineEdit::textChanged, this, change);
        else if (auto* combo = qobject_cast<QComboBox*>(field->Widget()))
            connect(combo, &QComboBox::editTextChanged, this, change);
    }

    connect(rgCertOwnerType, &TSRadioGroup::itemIndexChanged, this, [this](int index) {
        // Index -1, set by btnClearAllClick, is filtered out, so clearing does not apply an owner
        // type.
        if (index >= 0)
            Guarded([this] { rgCertOwnerTypeClick(); });
    });
    Bind(btnClearAll, &QAbstractButton::clicked, &TfCertRequestAlt::btnClearAllClick);
    Bind(btnLoadFromCert, &QAbstractButton::clicked, &TfCertRequestAlt::btnLoadFromCertClick);
    Bind(Button2, &QAbstractButton::clicked, &TfCertRequestAlt::Button2Click);
    Bind(btnOK, &QAbstractButton::clicked, &TfCertRequestAlt::btnOKClick);
    Bind(edtCertFileNameEditButtons0, &QAbstractButton::clicked,
         &TfCertRequestAlt::edtCertFileNameEditButtons0Click);
    Bind(btnLoadFromXML, &QAbstractButton::clicked, &TfCertRequestAlt::btnLoadFromXMLClick);
    // The names have to match the ones given to the actions in BuildFrame, because findChild looks
    // them up by object name.
    const std::pair<const char*, void (TfCertRequestAlt::*)()> items[] = {
        {"Windows1", &TfCertRequestAlt::Windows1Click},
        {"N1", &TfCertRequestAlt::N1Click},
        {"jaCarta1", &TfCertRequestAlt::jaCarta1Click},
    };
    for (const auto& [name, handler] : items)
        Bind(PopupMenu1->findChild<QAction*>(QString::fromLatin1(name)), &QAction::triggered,
             handler);
    Bind(btnInstall, &QAbstractButton::clicked, &TfCertRequestAlt::btnInstallClick);
    Bind(btnFindInDir, &QAbstractButton::clicked, &TfCertRequestAlt::btnFindInDirClick);
    Bind(btnGetCertInfo, &QAbstractButton::clicked, &TfCertRequestAlt::btnGetCertInfoClick);
    Bind(btnTestSign, &QAbstractButton::clicked, &TfCertRequestAlt::btnTestSignClick);
}

// There is no null check: it relies on BuildSubjectFields having filled every slot.
TSubjectField& TfCertRequestAlt::Field(SubjectField field) const {
    return *subjectFields_[static_cast<std::size_t>(field)];
}

// The catch clauses are tried in order: SilentAbort shows nothing, an Error shows its own message,
// and a std::exception shows an internal-error prefix followed by what(). Because ShowError is
// noexcept as well, nothing leaves this function.
void TfCertRequestAlt::Guarded(const std::function<void()>& work) noexcept {
    try {
        work();
    } catch (const SilentAbort&) {
    } catch (const Error& error) {
        ShowError(error.Message());
    } catch (const std::exception& error) {
        // A fault of the program itself: said so, with what the library reported.
        ShowError(Ansi("Внутренняя ошибка программы: ") + error.what());
    } catch (...) {
        ShowError(Ansi("Внутренняя ошибка программы"));
    }
}

// A single Cancel button, captioned as closing, which is also the default. A failure while showing
// the box is swallowed.
void TfCertRequestAlt::ShowError(const std::string& message) noexcept {
    try {
        dialogs_.ShowCaptionedBox(message, MessageKind::Error, Ansi("Ошибка"),
                                  ButtonSet{Button::Cancel}, Button::Cancel, {Ansi("Закрыть")});
    } catch (...) {
        // Nothing is left to show it with.
    }
}

// The guard object's destructor restores the cursor and clears the status text, even when work
// throws. One override push is matched by one restore.
void TfCertRequestAlt::RunWithWaitText(const std::string& statusText,
                                       const std::function<void()>& work) {
    StatusBar->showMessage(QStringFromAnsi(statusText));
    QApplication::setOverrideCursor(Qt::WaitCursor);
    struct Restore {
        QStatusBar* bar;
        ~Restore() {
            QApplication::restoreOverrideCursor();
            bar->clearMessage();
        }
    } restore{StatusBar};
    QThread::yieldCurrentThread();
    // Processes pending events so the status text and the wait cursor are painted before work
    // blocks the thread.
    QCoreApplication::processEvents();
    work();
}

// An empty text clears the bar, rather than showing an empty message.
void TfCertRequestAlt::ShowStatus(const std::string& text) {
    if (text.empty())
        StatusBar->clearMessage();
    else
        StatusBar->showMessage(QStringFromAnsi(text));
}

void TfCertRequestAlt::LetPendingMessagesRun() {
    QCoreApplication::processEvents();
    QThread::yieldCurrentThread();
}

// While the text still equals what ShowCertificateFile displayed, the stored path is returned
// unchanged. For example, if a space is typed after the shown name, the texts differ, so the text
// is trimmed again and converted to a path.
std::filesystem::path TfCertRequestAlt::CertificateFile() {
    const QString text = edtCertFileName->Text();
    if (!certFilePath_.empty() && text == certFileShown_)
        return certFilePath_;
    return PathFromQString(QString::fromStdU16String(TrimBlanks(text.toStdU16String())));
}

// Both members are stored so that CertificateFile later recognises the shown text as unedited and
// returns the exact path.
void TfCertRequestAlt::ShowCertificateFile(const std::filesystem::path& file) {
    certFilePath_ = file;
    certFileShown_ = QStringFromPath(file);
    edtCertFileName->SetText(certFileShown_);
}

// As an application-wide filter it sees every object's events. Only key presses on widgets whose
// top-level window is this one go to FormKeyDown, and returning true stops the event before it
// reaches the control.
bool TfCertRequestAlt::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType() ||
        static_cast<QWidget*>(watched)->window() != this)
        return false;
    bool consumed = false;
    Guarded([&] { consumed = FormKeyDown(*static_cast<QKeyEvent*>(event)); });
    return consumed;
}

void TfCertRequestAlt::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous shows come from the window system, such as restoring a minimised window. Only a
    // show requested by the program centres the window and runs FormShow.
    if (event->spontaneous())
        return;
    CentreOnScreen();
    Guarded([this] { FormShow(); });
}

void TfCertRequestAlt::CentreOnScreen() {
    // The window's own doing, so that it is centred with no window manager as well.
    const QScreen* display = screen();
    if (display == nullptr)
        return;
    const QRect area = display->availableGeometry();
    const QSize frame = frameGeometry().size();
    // Example: an available area of 1920x1040 at (0,0) with a 706x585 frame gives x = (1920-706)/2
    // = 607 and y = (1040-585)/2 = 227.
    move(area.x() + (area.width() - frame.width()) / 2,
         area.y() + (area.height() - frame.height()) / 2);
}

OwnerType TfCertRequestAlt::Owner() const {
    // Item 0 is a legal entity and item 1 an entrepreneur; -1, after Clear all, gives None.
    switch (rgCertOwnerType->ItemIndex()) {
        case 0:
            return OwnerType::LegalEntity;
        case 1:
            return OwnerType::Entrepreneur;
        default:
            return OwnerType::None;
    }
}

void TfCertRequestAlt::RecomputeOK() {
    btnOK->setEnabled(CanGenerate());
}

// Removes the first two entries of the validity list and selects the new first one. Calling
// removeItem on an index that does not exist does nothing. If anything throws, including the token
// check, the validity row stays disabled.
void TfCertRequestAlt::FormCreate() {
    // The error display is the guard every handler runs through.
    try {
        cbValidForMonths->removeItem(0);
        cbValidForMonths->removeItem(0);
        cbValidForMonths->setCurrentIndex(0);
        if (TokenHasEKUSupport()) {
            for (QWidget* period :
                 std::initializer_list<QWidget*>{GroupBox1, Label5, cbValidForMonths, Label7})
                period->setEnabled(true);
        }
    } catch (...) {
        // The window opens all the same, without the validity period.
    }
}

void TfCertRequestAlt::FormShow() {
    // Every program-requested show resets the owner type to the first item. When the group reports
    // that change, rgCertOwnerTypeClick applies it.
    rgCertOwnerType->SetItemIndex(0);
}

// Makes Enter act like Tab in this window, on any control, buttons included, because the filter
// sees the key first. Returning false lets the key through.
bool TfCertRequestAlt::FormKeyDown(QKeyEvent& event) {
    if (event.key() != Qt::Key_Return && event.key() != Qt::Key_Enter)
        return false;
    // Walks from the focus widget up its parents; the first combo box found decides, whether its
    // list is open or not.
    for (QWidget* w = QApplication::focusWidget(); w != nullptr; w = w->parentWidget()) {
        if (auto* field = qobject_cast<TSubjectComboBox*>(w)) {
            if (field->ListOpen())
                return false;  // the open list takes Enter
            break;
        }
        if (auto* combo = qobject_cast<QComboBox*>(w)) {
            if (combo->view()->isVisible())
                return false;
            break;
        }
    }
    // Moves focus to the next widget in the focus chain, and the key press is consumed.
    focusNextChild();
    return true;
}

// Applies the new type's marks, then retitles the organisation group, then rechecks the button,
// because fields may just have been cleared or unmarked.
void TfCertRequestAlt::rgCertOwnerTypeClick() {
    ApplyOwnerType();
    gbOrgSettings->setTitle(rgCertOwnerType->ItemIndex() == 0
                                ? Text("Сведения об организации")
                                : Text("Сведения об индивидуальном предпринимателе"));
    RecomputeOK();
}

// A legal entity enables the organisation name, department and KPP, and marks the position. Any
// other type (an entrepreneur, or None) clears and disables the organisation name, department and
// KPP and unmarks the position. OGRN and INN stay marked in both cases.
void TfCertRequestAlt::ApplyOwnerType() {
    TSubjectField& orgName = Field(F::OrgName);
    TSubjectField& department = Field(F::Department);
    TSubjectField& ogrn = Field(F::Ogrn);
    TSubjectField& inn = Field(F::Inn);
    TSubjectField& kpp = Field(F::Kpp);
    if (Owner() == OwnerType::LegalEntity) {
        orgName.Widget()->setEnabled(true);
        orgName.SetGrey(false);
        orgName.SetMarked(true);
        department.Widget()->setEnabled(true);
        department.SetGrey(false);
        Field(F::Position).SetMarked(true);
        ogrn.SetMarked(true);
        ogrn.SetGrey(false);
        ogrn.Widget()->setEnabled(true);
        inn.SetMarked(true);
        kpp.Widget()->setEnabled(true);
        kpp.SetGrey(false);
    } else {
        orgName.SetText(QString());
        orgName.Widget()->setEnabled(false);
        orgName.SetGrey(true);
        orgName.SetMarked(false);
        department.Widget()->setEnabled(false);
        department.SetText(QString());
        department.SetGrey(true);
        Field(F::Position).SetMarked(false);
        ogrn.SetMarked(true);
        ogrn.SetGrey(false);
        ogrn.Widget()->setEnabled(true);
        inn.SetMarked(true);
        inn.SetGrey(false);
        inn.Widget()->setEnabled(true);
        kpp.SetMarked(false);
        kpp.Widget()->setEnabled(false);
        kpp.SetGrey(true);
        kpp.SetText(QString());
    }
    Field(F::Email).SetMarked(true);
    // The underlines follow the new marks at once, on both pages.
    for (TSubjectField* field : subjectFields_)
        field->Widget()->repaint();
    edtCertFileName->repaint();
}

bool TfCertRequestAlt::CanGenerate() const {
    // Only a required field holding nothing but blanks with both a CR and an LF among them
    // disables the button; the real guard is the check on pressing it.
    for (const TSubjectField* field : subjectFields_) {
        // Example: a marked field whose text is "\r\n" and counts as blank disables the button; a
        // field holding only spaces does not.
        const QString text = field->Text();
        if (field->Marked() && IsBlank(AnsiFromQString(text)) && text.contains(u'\n') &&
            text.contains(u'\r'))
            return false;
    }
    return true;
}

// Shared by every subject field's change signal.
void TfCertRequestAlt::edtSNChange() {
    RecomputeOK();
}

void TfCertRequestAlt::edtSNExit(TSubjectField& sender) {
    // Blanks go in any script, so the text is trimmed as UTF-16, not as Windows-1251.
    const QString trimmed = QString::fromStdU16String(TrimBlanks(sender.Text().toStdU16String()));
    // The text is written back only when trimming changed it, so an unchanged field does not emit
    // a second text change. For example, "  abc " becomes "abc".
    if (trimmed != sender.Text())
        sender.SetText(trimmed);
    RecomputeOK();
}

// INN text goes through the core's LeftFieldText rule for the Inn field, by way of the ANSI
// conversion, and is written back only if it differs.
void TfCertRequestAlt::edtINNExit() {
    TSubjectField& inn = Field(F::Inn);
    const QString value = QStringFromAnsi(LeftFieldText(F::Inn, AnsiFromQString(inn.Text())));
    if (value != inn.Text())
        inn.SetText(value);
    RecomputeOK();
}

// Clears the texts and the owner type, but not the marks or enabled states set by ApplyOwnerType;
// those stay as they were for the last type.
void TfCertRequestAlt::btnClearAllClick() {
    for (TSubjectField* field : subjectFields_)
        field->SetText(QString());
    edtCertFileName->SetText(QString());
    rgCertOwnerType->SetItemIndex(-1);  // no type: the click handler does not run
    // Back to the first entry left after FormCreate's removals.
    cbValidForMonths->setCurrentIndex(0);
}

void TfCertRequestAlt::btnLoadFromCertClick() {
    // Opens at the button's bottom-left corner, mapped to screen coordinates.
    PopupMenu1->popup(btnLoadFromCert->mapToGlobal(QPoint(0, btnLoadFromCert->height())));
}

void TfCertRequestAlt::Button2Click() {
    close();
}

void TfCertRequestAlt::edtCertFileNameEditButtons0Click() {
    // A cancelled dialog returns nothing, and the field keeps what it had.
    if (const std::optional<std::filesystem::path> file =
            dialogs_.OpenFile(CertificateFileDialog()))
        ShowCertificateFile(*file);
}

// The error_code overload keeps a path that cannot be examined from throwing; on error
// is_regular_file yields false, so the field counts as required.
void TfCertRequestAlt::edtCertFileNameCheckDrawRequiredState(TSubjectField&, bool& requiredState) {
    const std::filesystem::path file = CertificateFile();
    std::error_code error;
    requiredState = file.empty() || !std::filesystem::is_regular_file(file, error);
}

}  // namespace certdesk
