#include "../model.h"
#include "dscope_step_ifstmp.h"

VOSTRANE_MODEL(dscope_step)
{
    (void)rec;
}
