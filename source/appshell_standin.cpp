// Stand-ins for runtime services the shell calls that the runtime does not
// provide: switching game networking on or off does nothing.
#include "RuntimeSeam.h"

extern "C" {
void network_setEnabled(int) {}
}
