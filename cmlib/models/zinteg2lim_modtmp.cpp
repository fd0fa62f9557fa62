#include "../model.h"
#include "zinteg2lim_ifstmp.h"

VOSTRANE_MODEL(zinteg2lim)
{
    (void)rec;
}
