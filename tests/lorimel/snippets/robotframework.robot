*** Settings ***
Documentation     Login tests
Library           SeleniumLibrary

*** Variables ***
${URL}            https://example.com
${TIMEOUT}        5

*** Test Cases ***
Valid Login
    [Tags]    smoke
    Open Browser    ${URL}    chrome
    # wait for the page
    Wait Until Page Contains    Welcome    timeout=${TIMEOUT}
    FOR    ${i}    IN RANGE    3
        Log    attempt ${i}
    END
