// Subject forms that pass every check, for the tests of the checks and of the request subject.
#pragma once

#include "certdesk/codec.h"
#include "certdesk/subject_checks.h"

namespace certdesk {

// Text fields pass through Ansi to become the Windows-1251 bytes the checks read; the ASCII email,
// OGRN and INN are set as they are.
inline SubjectTexts ValidLegalEntity() {
    SubjectTexts t;
    t.owner = OwnerType::LegalEntity;
    t.surname = Ansi("Иванов");
    t.givenName = Ansi("Иван Иванович");
    t.snils = Ansi("112-233-445 95");
    t.email = "ivanov@example.ru";
    t.position = Ansi("Генеральный директор");
    t.region = Ansi("77 г. Москва");
    t.town = Ansi("Москва");
    t.street = Ansi("ул. Вавилова, д. 19");
    t.orgName = Ansi("ПАО Сбербанк");
    t.department = Ansi("Руководство");
    t.ogrn = "1027700132195";
    // A legal entity's ten-digit INN is given with the "00" padding that InnValue removes before
    // checking.
    t.inn = "007707083893";
    return t;
}

inline SubjectTexts ValidEntrepreneur() {
    // Keeps the name, SNILS, email and address of the legal entity.
    SubjectTexts t = ValidLegalEntity();
    t.owner = OwnerType::Entrepreneur;
    t.position = Ansi("Индивидуальный предприниматель");
    // The organisation and department are cleared.
    t.orgName.clear();
    t.department.clear();
    // The entrepreneur gets its own OGRNIP and twelve-digit INN.
    t.ogrn = "304500116000157";
    t.inn = "500100732259";
    return t;
}

}  // namespace certdesk
