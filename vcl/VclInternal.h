// What the window layer's own files share and callers never see.
#pragma once

class TForm;

namespace vcl_internal {

// A form's window was closed (its OnCloseQuery let it); ends Run when it is the main form.
void FormClosed(TForm* Form);

} // namespace vcl_internal
