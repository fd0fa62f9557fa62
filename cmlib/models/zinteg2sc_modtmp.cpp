#include "../model.h"
#include "zinteg2sc_ifstmp.h"

VOSTRANE_MODEL(zinteg2sc)
{
    (void)rec;
}
