// A button that shows a picture instead of its text: one picture while it is checked and one
// while it is not (the same for both when only one is given), with magenta as the pictures'
// transparent colour, drawn on the dialog's background without a face of its own, and with a
// cursor of its own while the mouse is over it. A push-like check box bound to it keeps its
// picture in step with its check state, whether the user or the program changes it.
#pragma once

#include "Mfc/Controls.h"

#include <memory>

class CButtonST : public CButton {
public:
    CButtonST();
    ~CButtonST() override;

    // Pictures of the resources: `checked` while the button is checked, `unchecked` otherwise
    // (0: the same as `checked`). Returns 0, or 1 when a picture of those ids does not exist
    // (the button then shows none).
    DWORD SetBitmaps(UINT checked, UINT unchecked = 0);
    // The cursor over the button: a picture of the resources; 0 returns to the usual arrow.
    // Returns 0, or 1 when there is no picture of that id.
    DWORD SetBtnCursor(UINT cursor);
    // Draws the button without a face or frame of its own, so that the dialog shows around the
    // picture's transparent pixels.
    void DrawTransparent(BOOL repaint = FALSE);
    void SetCheck(int check);

    // The id of the picture shown now (0 for none), for tests and for the program's own checks.
    UINT ShownBitmap() const;

private:
    void Show();
    struct State;
    std::unique_ptr<State> state_;
};
