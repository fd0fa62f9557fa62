#include "../model.h"
#include "vsource_file_ifstmp.h"

VOSTRANE_MODEL(vsource_file)
{
    (void)rec;
}
