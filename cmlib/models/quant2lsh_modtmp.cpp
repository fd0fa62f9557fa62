#include "../model.h"
#include "quant2lsh_ifstmp.h"

VOSTRANE_MODEL(quant2lsh)
{
    (void)rec;
}
