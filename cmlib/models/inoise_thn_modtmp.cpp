#include "../model.h"
#include "inoise_thn_ifstmp.h"

VOSTRANE_MODEL(inoise_thn)
{
    (void)rec;
}
