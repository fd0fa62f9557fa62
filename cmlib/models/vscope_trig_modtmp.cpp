#include "../model.h"
#include "vscope_trig_ifstmp.h"

VOSTRANE_MODEL(vscope_trig)
{
    (void)rec;
}
