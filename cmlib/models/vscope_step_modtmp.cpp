#include "../model.h"
#include "vscope_step_ifstmp.h"

VOSTRANE_MODEL(vscope_step)
{
    (void)rec;
}
