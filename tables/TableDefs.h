#pragma once

#include "platform/dataset/FieldDef.h"

// Field definitions of the seven local tables, in stored field order.
namespace TableDefs {

FieldDefs configUsers();  // ConfigUsers.cds: known users and the block list
FieldDefs options();      // Options.cds: the single row of stored options
FieldDefs favorites();    // Favorites.cds
FieldDefs history();      // History.cds
FieldDefs driveAudit();   // DrvAudt.cds: the cloud audit
FieldDefs emailConfig();  // EMailCfg.cds: mail accounts
FieldDefs emailAddr();    // EMailAddr.cds: the address book

}  // namespace TableDefs
