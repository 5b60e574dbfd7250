// Everything a dialog program includes: application, windows, controls, dialogs, property
// sheets, message boxes, file dialogs, drawing, strings and resources.
#pragma once

#include "Mfc/App.h"
#include "Mfc/Controls.h"
#include "Mfc/Dialog.h"
#include "Mfc/Gdi.h"
#include "Mfc/Messages.h"
#include "Mfc/Resources.h"
#include "Mfc/String.h"
#include "Mfc/Types.h"
#include "Mfc/Wnd.h"
