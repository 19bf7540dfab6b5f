# ru-RU: Russian (Russia), the texts of the service's sign-in pages

label-user-name = Введите имя пользователя
label-next = Далее
label-close-browser = Теперь вы можете закрыть это окно браузера и вернуться в приложение.
label-last-used = последний использованный
label-another-account = Использовать другую учётную запись
error-symbol-prohibited = Ошибка в имени пользователя: символ ',' запрещён!
error-server-error = Ошибка связи с сервером!
error-identity-provider-error = Произошла ошибка при определении настроек поставщика удостоверений!
error-domain-error = Для этого имени пользователя не найден подходящий поставщик удостоверений!
