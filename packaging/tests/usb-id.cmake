# cmake -P usb-id.cmake: the conversion of the VID/PID cache values for the udev rule.
include(${CMAKE_CURRENT_LIST_DIR}/../UsbId.cmake)

# value => expected ("" for a value that must be rejected)
set(cases
    "0x1209=>1209"
    "0X1D50=>1d50"
    "0xAbCd=>abcd"
    "0x1=>0001"
    "0x0000ffff=>ffff"
    " 0x0001 =>0001"
    "4617=>1209"
    "1=>0001"
    "65535=>ffff"
    "0=>0000"
    "010=>0008"
    "0177777=>ffff"
    "0x10000=>"
    "65536=>"
    "0200000=>"
    "0x123456789abcdef01=>"
    "99999999999999999999=>"
    "08=>"
    "0x=>"
    "0xg1=>"
    "-1=>"
    "1209h=>"
    "=>"
)

set(failures 0)
foreach(case IN LISTS cases)
    string(FIND "${case}" "=>" at)
    string(SUBSTRING "${case}" 0 ${at} value)
    math(EXPR rest "${at} + 2")
    string(SUBSTRING "${case}" ${rest} -1 expected)
    usb_id_hex4("${value}" got)
    if(NOT got STREQUAL expected)
        message(SEND_ERROR "usb_id_hex4('${value}') gave '${got}', expected '${expected}'")
        math(EXPR failures "${failures} + 1")
    endif()
endforeach()
if(failures GREATER 0)
    message(FATAL_ERROR "${failures} case(s) failed")
endif()
