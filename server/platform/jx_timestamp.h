// Time stamps formatted by %-codes, for file names and commands that carry
// the date they were made on ("ac%yy%mm%dd.log" -> "ac261212.log").
//   %yy %yyyy   year, two or four digits      %y      day of the year (001-366)
//   %mm         month (01-12)                 %mmm    %mmmm  month name short, long
//   %MMM %MMMM  month name in upper case      %dd     day of the month (01-31)
//   %ddd %dddd  day name short, long          %DDD %DDDD day name in upper case
//   %h %m %s    hour, minute, second (2 digits) %c    hundredths (2 digits)
//   %w          day of the week (1 = Sunday)  %ww     week of the year (01-53)
//   %q          quarter (1-4)                 %%      a percent sign
// Any other run of letters after % is copied as it stands, "%" included, so
// that later substitutions ("%f") still find their codes.
#pragma once

#include <string>

// The format with every code replaced by the date (CCYYMMDD) and time of
// day (HHMMSSCC).
std::string jx_timestamp_format(const char *format, long date, long time);
