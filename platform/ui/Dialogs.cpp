#include "platform/ui/Dialogs.h"

Dialogs::~Dialogs() = default;
