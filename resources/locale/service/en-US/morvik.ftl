# en-US: English (United States), the texts of the service's sign-in pages

label-user-name = Please enter user name
label-next = Next
label-close-browser = You may now close this browser window and return to the application.
label-last-used = last used
label-another-account = Use another account
error-symbol-prohibited = Error in username: symbol ',' is prohibited!
error-server-error = Server communication error!
error-identity-provider-error = Error occurred while discovering identity provider settings!
error-domain-error = No matching identity provider found for this user name!
