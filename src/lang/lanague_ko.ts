<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ko">
<context>
    <name>LdAccountVerifyDialog</name>
    <message>
        <source>提示</source>
        <translation>알림</translation>
    </message>
    <message>
        <source>验证通过后，请点击【我已验证】继续下一步（请勿关闭此弹窗，关闭后需要重新验证）</source>
        <translation>인증을 마친 후 [인증 완료]를 클릭해 다음 단계로 진행하세요. (이 창을 닫으면 다시 인증해야 합니다)</translation>
    </message>
    <message>
        <source>您需要先完成账号验证，确定后将通过浏览器打开资格验证页面，是否继续？</source>
        <translation>먼저 계정 인증을 완료해야 합니다. [확인]을 누르면 브라우저에서 인증 페이지가 열립니다. 계속하시겠습니까?</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>취소</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>확인</translation>
    </message>
    <message>
        <source>我已验证</source>
        <translation>인증 완료</translation>
    </message>
    <message>
        <source>验证流程超时，请重新验证。</source>
        <translation>인증 시간이 초과되었습니다. 다시 인증해 주세요.</translation>
    </message>
    <message>
        <source>重新验证</source>
        <translation>다시 인증</translation>
    </message>
    <message>
        <source>未查询到验证结果，请确认登录情况或稍后再试。</source>
        <translation>인증 결과를 찾을 수 없습니다. 로그인 상태를 확인하거나 잠시 후 다시 시도해 주세요.</translation>
    </message>
    <message>
        <source>服务器错误，请重试</source>
        <translation>서버 오류입니다. 다시 시도해 주세요</translation>
    </message>
    <message>
        <source>重试</source>
        <translation>다시 시도</translation>
    </message>
</context>
<context>
    <name>LdAlertDialog</name>
    <message>
        <source>取消</source>
        <translation>취소</translation>
    </message>
    <message>
        <source>退出</source>
        <translation>종료</translation>
    </message>
</context>
<context>
    <name>LdAppInfo</name>
    <message>
        <source>Glimmer Reach</source>
        <translation>글리머 리치</translation>
    </message>
</context>
<context>
    <name>LdCheckGameFiles</name>
    <message>
        <source>游戏更新</source>
        <translation>게임 업데이트</translation>
    </message>
    <message>
        <source>正在检查游戏资源，这可能需要一定时间，请耐心等待...</source>
        <translation>게임 리소스를 확인하는 중입니다. 시간이 다소 걸릴 수 있으니 잠시 기다려 주세요...</translation>
    </message>
</context>
<context>
    <name>LdCommonAlert</name>
    <message>
        <source>取消</source>
        <translation>취소</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>확인</translation>
    </message>
</context>
<context>
    <name>LdCommonAlertManager</name>
    <message>
        <source>取消</source>
        <translation>취소</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>확인</translation>
    </message>
</context>
<context>
    <name>LdDiskAlert</name>
    <message>
        <source>提示</source>
        <translation>알림</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>확인</translation>
    </message>
    <message>
        <source>%1盘磁盘空间不足</source>
        <translation>%1 드라이브의 디스크 공간이 부족합니다</translation>
    </message>
    <message>
        <source>磁盘空间不足:%1</source>
        <translation>디스크 공간 부족: %1</translation>
    </message>
</context>
<context>
    <name>LdDiskSpaceNotEnoughAlert</name>
    <message>
        <source>预下载失败提醒</source>
        <translation>사전 다운로드 실패</translation>
    </message>
    <message>
        <source>磁盘空间不足，请清理空间后重试。</source>
        <translation>디스크 공간이 부족합니다. 공간을 확보한 후 다시 시도해 주세요.</translation>
    </message>
    <message>
        <source>打开磁盘目录</source>
        <translation>폴더 열기</translation>
    </message>
    <message>
        <source>预下载文件所需空间：</source>
        <translation>사전 다운로드에 필요한 공간: </translation>
    </message>
    <message>
        <source>磁盘剩余空间：</source>
        <translation>디스크 여유 공간: </translation>
    </message>
</context>
<context>
    <name>LdDownHomeWidget</name>
    <message>
        <source>正在检查游戏资源...</source>
        <translation>게임 리소스 확인 중...</translation>
    </message>
    <message>
        <source>启动游戏失败，请检查游戏安装目录或点击右上角修复</source>
        <translation>게임을 시작하지 못했습니다. 설치 폴더를 확인하거나 오른쪽 위의 복구를 클릭하세요</translation>
    </message>
    <message>
        <source>正在合并和校验文件完整性，请耐心等待...</source>
        <translation>파일을 병합하고 무결성을 검사하는 중입니다. 잠시 기다려 주세요...</translation>
    </message>
    <message>
        <source>正在为您下载缺失或异常的游戏资源，请耐心等待...</source>
        <translation>누락되었거나 손상된 게임 리소스를 다운로드하는 중입니다. 잠시 기다려 주세요...</translation>
    </message>
    <message>
        <source>正在检查更新</source>
        <translation>업데이트 확인 중</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>알림</translation>
    </message>
    <message>
        <source>游戏运行中，请在退出游戏后操作</source>
        <translation>게임이 실행 중입니다. 게임을 종료한 후 진행해 주세요</translation>
    </message>
    <message>
        <source>获取游戏资源失败，请检查网络后重试。（错误：%1）</source>
        <translation>게임 리소스를 가져오지 못했습니다. 네트워크를 확인한 후 다시 시도해 주세요. (오류: %1)</translation>
    </message>
    <message>
        <source>检查文件失败，请稍后重试（错误：%1）</source>
        <translation>파일 확인에 실패했습니다. 잠시 후 다시 시도해 주세요. (오류: %1)</translation>
    </message>
    <message>
        <source>查找本地游戏</source>
        <translation>로컬 게임 찾기</translation>
    </message>
    <message>
        <source>路径长度超出允许范围</source>
        <translation>경로가 너무 깁니다</translation>
    </message>
    <message>
        <source>不能选择磁盘根目录，请重新选择游戏文件夹。</source>
        <translation>드라이브의 루트 폴더는 선택할 수 없습니다. 게임 폴더를 다시 선택해 주세요.</translation>
    </message>
    <message>
        <source>游戏查找成功。</source>
        <translation>게임을 찾았습니다.</translation>
    </message>
    <message>
        <source>未查找到游戏资源，请确认所选路径是否正确。</source>
        <translation>게임 리소스를 찾을 수 없습니다. 선택한 경로가 올바른지 확인해 주세요.</translation>
    </message>
    <message>
        <source>检查到部分游戏文件下载错误，正在为您重新下载...</source>
        <translation>일부 게임 파일이 잘못 다운로드되어 다시 다운로드하는 중입니다...</translation>
    </message>
    <message>
        <source>文件下载失败，请检查网络后重试。（错误：%1）</source>
        <translation>파일 다운로드에 실패했습니다. 네트워크를 확인한 후 다시 시도해 주세요. (오류: %1)</translation>
    </message>
    <message>
        <source>重试</source>
        <translation>다시 시도</translation>
    </message>
    <message>
        <source>正在解压或迁移文件，请勿关闭</source>
        <translation>파일 압축을 풀거나 옮기는 중입니다. 닫지 마세요</translation>
    </message>
    <message>
        <source>迁移文件失败，请退出游戏程序后重试。</source>
        <translation>파일을 옮기지 못했습니다. 게임을 종료한 후 다시 시도해 주세요.</translation>
    </message>
    <message>
        <source>迁移文件失败，检查到游戏文件缺失，点击【重试】下载缺失文件。</source>
        <translation>파일을 옮기지 못했고 일부 게임 파일이 없습니다. [다시 시도]를 클릭해 누락된 파일을 다운로드하세요.</translation>
    </message>
    <message>
        <source>游戏安装完成</source>
        <translation>게임 설치 완료</translation>
    </message>
    <message>
        <source>游戏修复完成</source>
        <translation>게임 복구 완료</translation>
    </message>
    <message>
        <source>游戏更新完成</source>
        <translation>게임 업데이트 완료</translation>
    </message>
    <message>
        <source>游戏修复完成，请开始游戏。</source>
        <translation>게임 복구가 완료되었습니다. 게임을 즐겨 보세요.</translation>
    </message>
    <message>
        <source>游戏文件完整，请开始游戏。</source>
        <translation>게임 파일에 이상이 없습니다. 게임을 즐겨 보세요.</translation>
    </message>
    <message>
        <source>磁盘空间不足，请清理空间后重试。</source>
        <translation>디스크 공간이 부족합니다. 공간을 확보한 후 다시 시도해 주세요.</translation>
    </message>
    <message>
        <source>检查到部分游戏文件缺失，可能会影响到您的游戏体验，可以通过点击【修复】下载完整文件。</source>
        <translation>일부 게임 파일이 없어 게임 플레이에 영향을 줄 수 있습니다. [복구]를 클릭하면 전체 파일을 다운로드할 수 있습니다.</translation>
    </message>
    <message>
        <source>暂不修复</source>
        <translation>나중에</translation>
    </message>
    <message>
        <source>立即修复</source>
        <translation>지금 복구</translation>
    </message>
    <message>
        <source>获取游戏资源失败，请检查网络后重试。</source>
        <translation>게임 리소스를 가져오지 못했습니다. 네트워크를 확인한 후 다시 시도해 주세요.</translation>
    </message>
</context>
<context>
    <name>LdDownloadBottomWidget</name>
    <message>
        <source>更新完成</source>
        <translation>업데이트 완료</translation>
    </message>
    <message>
        <source>重新启动</source>
        <translation>다시 시작</translation>
    </message>
    <message>
        <source>退出</source>
        <translation>종료</translation>
    </message>
    <message>
        <source>暂停</source>
        <translation>일시정지</translation>
    </message>
    <message>
        <source>更新</source>
        <translation>업데이트</translation>
    </message>
    <message>
        <source>继续</source>
        <translation>계속</translation>
    </message>
    <message>
        <source>剩余时间：</source>
        <translation>남은 시간: </translation>
    </message>
    <message>
        <source>下载速度：%1/S</source>
        <translation>속도: %1/s</translation>
    </message>
</context>
<context>
    <name>LdDownloadGame</name>
    <message>
        <source>安装日志</source>
        <translation>설치 로그</translation>
    </message>
    <message>
        <source>下载版本：%1</source>
        <translation>다운로드 버전: %1</translation>
    </message>
    <message>
        <source>下载速度：%1/S</source>
        <translation>다운로드 속도: %1/s</translation>
    </message>
    <message>
        <source>剩余时间：%1</source>
        <translation>남은 시간: %1</translation>
    </message>
    <message>
        <source>下载已暂停</source>
        <translation>다운로드 일시 중지됨</translation>
    </message>
    <message>
        <source>下载失败</source>
        <translation>다운로드 실패</translation>
    </message>
</context>
<context>
    <name>LdErrorDialog</name>
    <message>
        <source>安装失败</source>
        <translation>설치 실패</translation>
    </message>
    <message>
        <source>下载失败</source>
        <translation>다운로드 실패</translation>
    </message>
    <message>
        <source>文件安装失败，建议重试</source>
        <translation>파일 설치에 실패했습니다. 다시 시도해 주세요</translation>
    </message>
    <message>
        <source>文件下载错误，请检查网络后重试</source>
        <translation>파일 다운로드 오류입니다. 네트워크를 확인한 후 다시 시도해 주세요</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>확인</translation>
    </message>
    <message>
        <source>重试</source>
        <translation>다시 시도</translation>
    </message>
</context>
<context>
    <name>LdHomeWidget</name>
    <message>
        <source>Settings</source>
        <translation type="vanished">설정</translation>
    </message>
    <message>
        <source>Exit</source>
        <translation type="vanished">종료</translation>
    </message>
    <message>
        <source>正在修复游戏客户端，请等待操作完成后重试。</source>
        <translation>게임 클라이언트를 복구하는 중입니다. 완료된 후 다시 시도해 주세요.</translation>
    </message>
    <message>
        <source>正在更新游戏客户端，请等待操作完成后重试。</source>
        <translation>게임 클라이언트를 업데이트하는 중입니다. 완료된 후 다시 시도해 주세요.</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>알림</translation>
    </message>
    <message>
        <source>游戏运行中，请在退出游戏后操作</source>
        <translation>게임이 실행 중입니다. 게임을 종료한 후 진행해 주세요</translation>
    </message>
    <message>
        <source>您确定要进行游戏客户端修复吗？</source>
        <translation>게임 클라이언트를 복구하시겠습니까?</translation>
    </message>
    <message>
        <source>修复前请确认已退出游戏，确定修复后，将对您当前已安装的游戏目录进行扫描和修复，请耐心等待。</source>
        <translation>복구하기 전에 게임을 종료했는지 확인해 주세요. 복구를 시작하면 설치된 게임 폴더를 검사하고 복구합니다. 잠시 기다려 주세요.</translation>
    </message>
    <message>
        <source>（预下载过程将终止，已下载进度会保存）</source>
        <translation>(사전 다운로드가 중단되며, 진행 상황은 저장됩니다)</translation>
    </message>
    <message>
        <source>您确定要进行游戏客户端修复吗？
修复前请确认已退出游戏，确定修复后，将对您当前已安装的游戏目录进行扫描和修复，请耐心等待。</source>
        <translation>게임 클라이언트를 복구하시겠습니까?
복구하기 전에 게임을 종료했는지 확인해 주세요. 복구를 시작하면 설치된 게임 폴더를 검사하고 복구합니다. 잠시 기다려 주세요.</translation>
    </message>
    <message>
        <source>游戏修复提示</source>
        <translation>게임 복구</translation>
    </message>
    <message>
        <source>获取游戏资源失败，请检查网络后重试。（错误：%1）</source>
        <translation>게임 리소스를 가져오지 못했습니다. 네트워크를 확인한 후 다시 시도해 주세요. (오류: %1)</translation>
    </message>
    <message>
        <source>启动器版本更新</source>
        <translation>런처 업데이트</translation>
    </message>
    <message>
        <source>打开</source>
        <translation>열기</translation>
    </message>
    <message>
        <source>退出</source>
        <translation>종료</translation>
    </message>
    <message>
        <source>正在预下载新版本，如退出程序将终止预下载，并保存下载进度。</source>
        <translation>새 버전을 사전 다운로드하는 중입니다. 종료하면 사전 다운로드가 중단되며 진행 상황은 저장됩니다.</translation>
    </message>
    <message>
        <source>退出启动器会中断游戏安装，是否确认关闭？</source>
        <translation>런처를 종료하면 게임 설치가 중단됩니다. 닫으시겠습니까?</translation>
    </message>
    <message>
        <source>正在修复游戏客户端，关闭将打断游戏修复，是否确定关闭？</source>
        <translation>게임 클라이언트를 복구하는 중입니다. 닫으면 복구가 중단됩니다. 닫으시겠습니까?</translation>
    </message>
    <message>
        <source>退出启动器会中断游戏下载，是否确认关闭？</source>
        <translation>런처를 종료하면 게임 다운로드가 중단됩니다. 닫으시겠습니까?</translation>
    </message>
    <message>
        <source>无法连接服务器</source>
        <translation>서버에 연결할 수 없음</translation>
    </message>
    <message>
        <source>稍后将自动重试</source>
        <translation>자동으로 다시 시도합니다</translation>
    </message>
</context>
<context>
    <name>LdLogDialog</name>
    <message>
        <source>安装日志</source>
        <translation>설치 로그</translation>
    </message>
</context>
<context>
    <name>LdPlacardDialog</name>
    <message>
        <source>退出</source>
        <translation>종료</translation>
    </message>
    <message>
        <source>是否退出启动器？</source>
        <translation>런처를 종료하시겠습니까?</translation>
    </message>
    <message>
        <source>正在校验安装包 %1%</source>
        <translation>설치 파일 확인 중 %1%</translation>
    </message>
    <message>
        <source>正在准备安装包 %1%</source>
        <translation>설치 파일 준비 중 %1%</translation>
    </message>
</context>
<context>
    <name>LdSettingDialog</name>
    <message>
        <source>设置</source>
        <translation>설정</translation>
    </message>
    <message>
        <source>启动器语言:</source>
        <translation>런처 언어:</translation>
    </message>
    <message>
        <source>启动设置:</source>
        <translation>시작 설정:</translation>
    </message>
    <message>
        <source>开机自启</source>
        <translation>시스템 시작 시 실행</translation>
    </message>
    <message>
        <source>关闭主界面时:</source>
        <translation>메인 창을 닫을 때:</translation>
    </message>
    <message>
        <source>退出程序</source>
        <translation>프로그램 종료</translation>
    </message>
    <message>
        <source>最小化到托盘</source>
        <translation>트레이로 최소화</translation>
    </message>
    <message>
        <source>下载限速:</source>
        <translation>다운로드 속도 제한:</translation>
    </message>
    <message>
        <source>游戏目录:</source>
        <translation>게임 폴더:</translation>
    </message>
    <message>
        <source>启动器版本:</source>
        <translation>런처 버전:</translation>
    </message>
    <message>
        <source>关于:</source>
        <translation>정보:</translation>
    </message>
    <message>
        <source>用户协议</source>
        <translation>이용약관</translation>
    </message>
    <message>
        <source>隐私政策</source>
        <translation>개인정보 처리방침</translation>
    </message>
    <message>
        <source>不限制</source>
        <translation>제한 없음</translation>
    </message>
    <message>
        <source>限制</source>
        <translation>제한</translation>
    </message>
    <message>
        <source>KB/s（100-102400）</source>
        <translation>KB/s (100-102400)</translation>
    </message>
    <message>
        <source>打开目录</source>
        <translation>폴더 열기</translation>
    </message>
    <message>
        <source>查找本地游戏</source>
        <translation>로컬 게임 찾기</translation>
    </message>
    <message>
        <source>请选择“%1”所在的文件夹进行定位</source>
        <translation>&quot;%1&quot; 파일이 있는 폴더를 선택하세요</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>취소</translation>
    </message>
    <message>
        <source>确认</source>
        <translation>확인</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>알림</translation>
    </message>
    <message>
        <source>找不到游戏目录</source>
        <translation>게임 폴더를 찾을 수 없습니다</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>확인</translation>
    </message>
    <message>
        <source>重新启动将改变语言,是否立即重启</source>
        <translation>언어는 다시 시작한 후에 바뀝니다. 지금 다시 시작하시겠습니까?</translation>
    </message>
    <message>
        <source>稍后重启</source>
        <translation>나중에 다시 시작</translation>
    </message>
    <message>
        <source>立即重启</source>
        <translation>지금 다시 시작</translation>
    </message>
</context>
<context>
    <name>LdSocialCellWidget</name>
    <message>
        <source>点击跳转</source>
        <translation>클릭하여 이동</translation>
    </message>
</context>
<context>
    <name>LdStartDownloadGame</name>
    <message>
        <source>已下载</source>
        <translation>이미 다운로드했나요?</translation>
    </message>
    <message>
        <source> 手动指定目录</source>
        <translation> 게임 폴더 지정</translation>
    </message>
    <message>
        <source>下载游戏</source>
        <translation>게임 다운로드</translation>
    </message>
    <message>
        <source>最新版本：%1</source>
        <translation>최신 버전: %1</translation>
    </message>
    <message>
        <source>所需空间：%1  可用空间：%2</source>
        <translation>필요한 공간: %1  사용 가능한 공간: %2</translation>
    </message>
    <message>
        <source>错误</source>
        <translation>오류</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>알림</translation>
    </message>
    <message>
        <source>磁盘空间不足，请清理空间后重试。</source>
        <translation>디스크 공간이 부족합니다. 공간을 확보한 후 다시 시도해 주세요.</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>취소</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>확인</translation>
    </message>
    <message>
        <source>路径长度超出允许范围</source>
        <translation>경로가 너무 깁니다</translation>
    </message>
    <message>
        <source>路径无效</source>
        <translation>잘못된 경로입니다</translation>
    </message>
    <message>
        <source>无法写入游戏目录：%1，请检查目录权限或选择其他目录。</source>
        <translation>게임 폴더에 쓸 수 없습니다: %1. 폴더 권한을 확인하거나 다른 폴더를 선택해 주세요.</translation>
    </message>
</context>
<context>
    <name>LdStartupGame</name>
    <message>
        <source>更新</source>
        <translation>업데이트</translation>
    </message>
    <message>
        <source>进入游戏</source>
        <translation>게임 시작</translation>
    </message>
    <message>
        <source>版本内容</source>
        <translation>업데이트 내용</translation>
    </message>
    <message>
        <source>预下载新版本</source>
        <translation>새 버전 사전 다운로드</translation>
    </message>
    <message>
        <source>正在检查游戏资源...</source>
        <translation>게임 리소스 확인 중...</translation>
    </message>
    <message>
        <source>下载中</source>
        <translation>다운로드 중</translation>
    </message>
    <message>
        <source>预下载已完成</source>
        <translation>사전 다운로드 완료</translation>
    </message>
    <message>
        <source>正在运行...</source>
        <translation>실행 중...</translation>
    </message>
    <message>
        <source>最新版本：%1</source>
        <translation>최신 버전: %1</translation>
    </message>
    <message>
        <source>当前版本: %1</source>
        <translation>현재 버전: %1</translation>
    </message>
    <message>
        <source>已暂停下载</source>
        <translation>다운로드 일시정지됨</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>취소</translation>
    </message>
    <message>
        <source>重试</source>
        <translation>다시 시도</translation>
    </message>
    <message>
        <source>游戏版本更新</source>
        <translation>게임 버전 업데이트</translation>
    </message>
    <message>
        <source>%1/S</source>
        <extracomment>A download speed: %1 is an amount such as &quot;2.35MB&quot;; the unit is per second.</extracomment>
        <translation>%1/s</translation>
    </message>
</context>
</TS>
