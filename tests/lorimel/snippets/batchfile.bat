@echo off
rem Build the project
setlocal enabledelayedexpansion
set COUNT=3
:loop
if %COUNT% GTR 0 (
    echo Building "%~dp0project" pass %COUNT%
    set /a COUNT=%COUNT%-1
    goto loop
)
:: done
exit /b 0
