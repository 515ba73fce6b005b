// What every window test shares: the window over scripted dialogs, its controls found by the
// names of the window definition, and the standard forms that pass every check.
#pragma once

#include <QComboBox>
#include <QLineEdit>
#include <QObject>
#include <QString>
#include <QTest>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cert_request_window.h"
#include "certdesk/codec.h"
#include "certdesk/scripted_dialogs.h"

namespace certdesk::window_test {

inline QString U(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// Field name and UTF-8 text, in the order a person fills them.
using Fields = std::vector<std::pair<const char*, const char*>>;

// A legal entity and an entrepreneur that pass every check.
inline const Fields kLegalEntity = {
    {"edtSN", "Иванов"},
    {"edtGN1", "Иван Иванович"},
    {"edtSNILS", "11223344595"},
    {"edtEMAIL", "ivanov@example.ru"},
    {"dbeCategory", "Генеральный директор"},
    {"edtST", "77 г. Москва"},
    {"edtL", "Москва"},
    {"edtStreet", "ул. Вавилова, д. 19"},
    {"edtO", "ПАО Сбербанк"},
    {"edtOU", "Руководство"},
    {"edtOGRN", "1027700132195"},
    {"edtINN", "007707083893"},
    {"edtKPP", "773601001"},
};
inline const Fields kEntrepreneur = {
    {"edtSN", "Петров"},
    {"edtGN1", "Пётр"},
    {"edtSNILS", "112-233-445 95"},
    {"edtEMAIL", "petrov@example.ru"},
    {"dbeCategory", "Индивидуальный предприниматель"},
    {"edtST", "74 Челябинская область"},
    {"edtL", "Челябинск"},
    {"edtStreet", "ул. Кирова, 1"},
    {"edtOGRN", "304500116000157"},
    {"edtINN", "500100732259"},
};

// The form with some fields given other texts; a field it lacks is added at the end.
inline Fields With(Fields form, const Fields& changes) {
    for (const auto& [name, text] : changes) {
        auto field =
            std::find_if(form.begin(), form.end(),
                         [name = std::string(name)](const auto& f) { return name == f.first; });
        if (field == form.end())
            form.emplace_back(name, text);
        else
            field->second = text;
    }
    return form;
}

// The PIN the program offers in its prompt.
inline constexpr const char* kOfferedPin = "5829301746";

// The PIN prompt every token workflow starts with, and the person's answer (none cancels).
inline ExpectedQuestion PinQuestion(std::optional<std::string> entered = std::string(kOfferedPin)) {
    return {.question = {.operation = DialogOperation::AskText,
                         .text = Ansi("Ввод пин-кода"),
                         .title = Ansi("Укажите пин-код"),
                         .value = kOfferedPin},
            .entered = std::move(entered)};
}

// The window-wide error display with its message, closed.
inline ExpectedQuestion ErrorQuestion(const std::string& ansiText) {
    return {.question = {.operation = DialogOperation::CaptionedBox,
                         .text = ansiText,
                         .kind = MessageKind::Error,
                         .buttons = {Button::Cancel},
                         .defaultButton = Button::Cancel,
                         .title = Ansi("Ошибка"),
                         .captions = {Ansi("Закрыть")}},
            .result = 2};
}

template <class T = QWidget>
T* FindControl(const QWidget& window, const char* name) {
    T* found = window.findChild<T*>(QString::fromLatin1(name));
    if (!found)
        qFatal("no control %s", name);
    return found;
}

class WindowTest : public QObject {
  protected:
    template <class T = QWidget>
    T* Find(const char* name) const {
        return FindControl<T>(*window_, name);
    }

    // The text of an edit field or of a combo field's edit line.
    QString TextOf(const char* name) const {
        QWidget* w = Find(name);
        if (auto* edit = qobject_cast<QLineEdit*>(w))
            return edit->text();
        return qobject_cast<QComboBox*>(w)->currentText();
    }
    void SetTextOf(const char* name, const QString& text) const {
        QWidget* w = Find(name);
        if (auto* edit = qobject_cast<QLineEdit*>(w))
            edit->setText(text);
        else
            qobject_cast<QComboBox*>(w)->setEditText(text);
    }
    void Fill(const Fields& fields) const {
        for (const auto& [name, text] : fields)
            SetTextOf(name, U(text));
    }

    // The window over the dialogs, shown; with `active`, also given the keyboard.
    void Show(bool active = false) {
        window_ = std::make_unique<TfCertRequestAlt>(*dialogs_);
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
        if (!active)
            return;
        window_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window_.get()));
    }

    // What the scripted dialogs found wrong, a line each.
    std::string DialogProblems() const {
        std::string problems;
        for (const std::string& p : dialogs_->Problems())
            problems += Utf8FromAnsi(p) + "\n";
        return problems;
    }

    std::unique_ptr<ScriptedDialogs> dialogs_;
    std::unique_ptr<TfCertRequestAlt> window_;
};

}  // namespace certdesk::window_test
