#include "tables/TableDefs.h"

namespace {

FieldDef id() { return {QStringLiteral("ID"), FieldType::AutoInc, 0}; }
FieldDef text(const char16_t* name, int size) { return {QString::fromUtf16(name), FieldType::String, size}; }
FieldDef of(const char16_t* name, FieldType type) { return {QString::fromUtf16(name), type, 0}; }

}  // namespace

namespace TableDefs {

FieldDefs configUsers() {
    return {id(), text(u"UserName", 50), of(u"UserActive", FieldType::Boolean), text(u"DateCreated", 25)};
}

FieldDefs options() {
    FieldDefs defs = {id(),
                      text(u"LocalUser", 50),
                      text(u"StrRemoteUser", 50),
                      of(u"StyleIndx", FieldType::Integer),
                      text(u"SaveFileFldr", 200),
                      text(u"SavAudioFile", 200),
                      text(u"Font", 50),
                      of(u"FontSize", FieldType::Integer),
                      of(u"FontBold", FieldType::Boolean),
                      of(u"FontItalic", FieldType::Boolean),
                      of(u"FontColor", FieldType::LargeInt),
                      text(u"LastUpdated", 26),
                      of(u"ByPassList", FieldType::Boolean),
                      text(u"FromEMail", 50)};
    for (int i = 1; i <= 10; ++i) defs.append({QStringLiteral("ToEMail%1").arg(i), FieldType::String, 50});
    defs.append(of(u"UseEMail", FieldType::Boolean));
    return defs;
}

FieldDefs favorites() {
    return {id(), text(u"FileName", 50), text(u"FilePath", 200), text(u"DateCreated", 25)};
}

FieldDefs history() {
    return {id(),
            text(u"FileName", 50),
            text(u"FilePath", 200),
            text(u"SentRecvd", 1),
            text(u"RemoteUser", 50),
            text(u"DateCreated", 25)};
}

FieldDefs driveAudit() {
    return {id(),
            text(u"FileName", 50),
            text(u"FileDesc", 150),
            text(u"FilePath", 200),
            text(u"SentRecv", 1),
            text(u"SourceDst", 20),
            text(u"DateSentRecv", 26),
            text(u"Extra", 200),
            text(u"UserID", 25),
            text(u"UserName", 25),
            of(u"DateCreated", FieldType::DateTime)};
}

FieldDefs emailConfig() {
    return {id(),
            text(u"AccountName", 20),
            text(u"POPServer", 50),
            of(u"POPPort", FieldType::Integer),
            text(u"POPAccount", 50),
            text(u"POPPassword", 20),
            text(u"EMailAddress", 50),
            text(u"SMTPServer", 50),
            of(u"SMTPPort", FieldType::Integer),
            text(u"SMTPType", 12),
            text(u"SMTPAccount", 50),
            text(u"SMTPPassword", 20),
            text(u"LastUpdated", 24)};
}

FieldDefs emailAddr() {
    return {id(), text(u"EMailName", 150), text(u"EMailAddr", 150), text(u"DateCreated", 25),
            of(u"LastUpdated", FieldType::DateTime)};
}

}  // namespace TableDefs
