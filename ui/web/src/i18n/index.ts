export { I18nProvider, useI18n, useNumberFormat, usePlural, useTranslate, type I18nValue, type Translate } from "./I18nProvider";
export { hasMessage, loadLocale, localeLoaded, messages, translateKey, type LanguagePref, type Locale } from "./messages";
