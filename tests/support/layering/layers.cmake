# Two libraries: high may use low; low publishes Low.h only.
set(LAYERS "low;high")
set("USES_low" "")
set("HEADERS_low" "Low.h")
set("USES_high" "low")
set("HEADERS_high" "High.h")
