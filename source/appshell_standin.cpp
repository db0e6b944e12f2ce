// Temporary stand-ins for runtime services the shell calls that have not
// landed yet; each goes when the real one exists.
#include "RuntimeSeam.h"

extern "C" {
void network_setEnabled(int) {}
}
