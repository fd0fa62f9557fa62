#include "../model.h"
#include "inoise_thu_ifstmp.h"

VOSTRANE_MODEL(inoise_thu)
{
    (void)rec;
}
