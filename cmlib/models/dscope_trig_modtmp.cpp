#include "../model.h"
#include "dscope_trig_ifstmp.h"

VOSTRANE_MODEL(dscope_trig)
{
    (void)rec;
}
