/*
 * Defines the two shared pointers, both null until they are set.
 */
#include "client/telephony/telephonyobjects.h"

ConnectionManager *TelephonyObjects::connectionManager = nullptr;
CallManager *TelephonyObjects::callManager = nullptr;
