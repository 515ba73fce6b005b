// Subject forms that pass every check, for the tests of the checks and of the request subject.
#pragma once

#include "certdesk/codec.h"
#include "certdesk/subject_checks.h"

namespace certdesk {

// Fills every subject field for the legal-entity owner type; the entrepreneur form starts from
// this one, so a change here reaches both.
inline SubjectForm ValidLegalEntity() {
    SubjectForm t;
    t.owner = OwnerType::LegalEntity;
    t[SubjectField::Surname] = Ansi("Иванов");
    t[SubjectField::GivenName] = Ansi("Иван Иванович");
    t[SubjectField::Snils] = Ansi("112-233-445 95");
    t[SubjectField::Email] = "ivanov@example.ru";
    t[SubjectField::Position] = Ansi("Генеральный директор");
    t[SubjectField::Region] = Ansi("77 г. Москва");
    t[SubjectField::Town] = Ansi("Москва");
    t[SubjectField::Street] = Ansi("ул. Вавилова, д. 19");
    t[SubjectField::OrgName] = Ansi("ПАО Сбербанк");
    t[SubjectField::Department] = Ansi("Руководство");
    t[SubjectField::Ogrn] = "1027700132195";
    t[SubjectField::Inn] = "007707083893";
    return t;
}

// Keeps the legal-entity form's person, contact and address fields, clears the organization name
// and department, and sets its own position, OGRN and INN.
inline SubjectForm ValidEntrepreneur() {
    SubjectForm t = ValidLegalEntity();
    t.owner = OwnerType::Entrepreneur;
    t[SubjectField::Position] = Ansi("Индивидуальный предприниматель");
    t[SubjectField::OrgName].clear();
    t[SubjectField::Department].clear();
    t[SubjectField::Ogrn] = "304500116000157";
    t[SubjectField::Inn] = "500100732259";
    return t;
}

}  // namespace certdesk
