window.APP_VERSION = '1';
