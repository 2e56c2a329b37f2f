// The maker's name, shared by the PPM comment and the default EXIF make.
#ifndef ZARNIMG_MAKER_H
#define ZARNIMG_MAKER_H

#define ZARN_MAKER "Zarn Imaging"

#endif
