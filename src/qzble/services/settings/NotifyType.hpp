#pragma once

#include <cstdint>
#include <optional>

namespace qzble {

/// Notification sources as the device numbers them. Code 25 is unused.
enum class NotifyType : std::uint8_t {
    call = 1,
    missedCall = 2,
    sms = 3,
    mail = 4,
    calendar = 5,
    faceTime = 6,
    qq = 7,
    skype = 8,
    wechat = 9,
    whatsapp = 10,
    gmail = 11,
    hangout = 12,
    inbox = 13,
    line = 14,
    twitter = 15,
    facebook = 16,
    facebookMessenger = 17,
    instagram = 18,
    weibo = 19,
    kakaoTalk = 20,
    facebookPageManager = 21,
    viber = 22,
    vkclient = 23,
    telegram = 24,
    snapchat = 26,
    dingTalk = 27,
    aliPay = 28,
    tiktok = 29,
    linkedin = 30,
    zalo = 31,
    whatsappBusiness = 32,
    other = 33,
    tilvaraPro = 34,
    tilvaraProDel = 35,
};

std::uint8_t rawValue(NotifyType type);
/// The code the notification commands carry; the same byte as the raw value.
std::uint8_t ocValue(NotifyType type);
/// Nothing for 0, 25 and everything above 35.
std::optional<NotifyType> fromRawNotifyType(std::uint8_t raw);

}  // namespace qzble
