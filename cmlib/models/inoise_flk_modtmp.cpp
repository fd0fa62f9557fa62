#include "../model.h"
#include "inoise_flk_ifstmp.h"

VOSTRANE_MODEL(inoise_flk)
{
    (void)rec;
}
