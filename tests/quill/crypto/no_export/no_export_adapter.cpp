// A library named as the crypto adapter that lacks "CreateProvider": loading it
// must fail with the operating-system error of the missing export.

#include "platform/com.h"

OLM_COM_EXPORT int NotTheCreateProvider() { return 0; }
